// Sending the chosen command with the selected files to the engine
// (HandleSelection).
#include "platform/pluginhost/owned_desc.h"
#include "programs/finder-plugin/context_plugin.h"
#include "programs/finder-plugin/plugin_commands.h"
#include "programs/finder-plugin/plugin_engine.h"
#include "programs/finder-plugin/plugin_selection.h"

namespace finderplugin {
namespace {

void sendFileCommand(platform::EngineControlProxy& control, std::int32_t commandID,
                     const std::vector<std::string>& paths)
{
    switch (commandID) {
    case kEncrypt: control.encryptFiles(paths); break;
    case kSign: control.signFiles(paths); break;
    case kEncryptSign: control.encryptSignFiles(paths); break;
    case kDecryptVerify: control.decryptVerifyFiles(paths); break;
    case kShred: control.wipeFiles(paths); break;
    default: break;
    }
}

void sendDiskCommand(platform::DiskEngineProxy& disk, std::int32_t commandID, const std::string& path)
{
    switch (commandID) {
    case kMount: disk.mountDiskAtPath(path, false); break;
    case kUnmount: disk.unmountDiskAtPath(path); break;
    case kCompact: disk.compactDiskAtPath(path); break;
    default: break;
    }
}

void handleSelection(QELAEDesc* context, std::int32_t commandID)
{
    if (!context || !hostIsFinder())
        return;
    platform::OwnedDesc list;
    if (QELAECoerceDesc(context, kQELTypeAEList, list.get()) != 0)
        return;
    const auto paths = sPathArrayForEventDescriptor(list.get());
    if (!paths)
        return;
    auto control = sEngineProxy();
    auto disk = sDiskEngineProxy();
    if (commandID >= kEncrypt && commandID <= kShred) {
        if (control)
            sendFileCommand(*control, commandID, *paths);
    } else if (commandID >= kMount && commandID <= kCompact) {
        if (paths->size() == 1 && disk)
            sendDiskCommand(*disk, commandID, paths->front());
    }
}

} // namespace
} // namespace finderplugin

QELError QELCMPluginHandleSelectionImp(void* /*instance*/, QELAEDesc* context, i32 commandID)
{
    // A command the engine cannot take is dropped; the host always gets 0.
    try {
        finderplugin::handleSelection(context, commandID);
    } catch (...) {
    }
    return 0;
}
