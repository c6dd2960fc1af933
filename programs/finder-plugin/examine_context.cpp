// Building the "QEL" submenu for the selected files (ExamineContext).
#include "platform/engine/engine_protocol.h"
#include "platform/pluginhost/owned_desc.h"
#include "programs/finder-plugin/context_plugin.h"
#include "programs/finder-plugin/plugin_commands.h"
#include "programs/finder-plugin/plugin_engine.h"
#include "programs/finder-plugin/plugin_menu.h"
#include "programs/finder-plugin/plugin_selection.h"

#include <new>

namespace finderplugin {
namespace {

class MenuBuilder {
public:
    explicit MenuBuilder(QELAEDescList& list) : list_(list), texts_(bundleLocalizer()) {}

    void add(const char* title, std::int32_t commandID, std::int32_t attributes = 0)
    {
        // The separator's empty title is no key.
        const std::string text = *title ? texts_.localizedString(title) : std::string();
        addCommandToAEDescList(text, commandID, attributes, list_);
    }
    long count() const { return itemCount(list_); }

private:
    QELAEDescList& list_;
    platform::Localizer texts_;
};

// Mount or Unmount and Compact for one virtual-disk file; the section
// header when the disk service cannot say whether it is mounted.
void addDiskCommands(platform::DiskEngineProxy& disk, const std::string& path, MenuBuilder& menu)
{
    std::optional<bool> mounted;
    try {
        mounted = disk.diskIsMounted(path);
    } catch (const platform::EngineError&) {
    }
    if (!mounted)
        menu.add(kMountTitle, kNoCommand, kQELMenuItemAttrSectionHeader);
    else if (*mounted)
        menu.add(kUnmountTitle, kUnmount);
    else
        menu.add(kMountTitle, kMount);
    bool compactable = false;
    try {
        compactable = disk.diskCanCompact(path);
    } catch (const platform::EngineError&) {
    }
    if (compactable)
        menu.add(kCompactTitle, kCompact);
}

void addCommands(platform::EngineControlProxy& control, const std::vector<std::string>& paths, MenuBuilder& menu)
{
    if (control.isFeatureAvailable(platform::kFeatureFileEncryption)) {
        menu.add(kEncryptTitle, kEncrypt);
        menu.add(kSignTitle, kSign);
        menu.add(kEncryptSignTitle, kEncryptSign);
        menu.add(kDecryptVerifyTitle, kDecryptVerify);
    }
    if (control.isFeatureAvailable(platform::kFeatureShredding))
        menu.add(kShredTitle, kShred);
    if (!control.isFeatureAvailable(platform::kFeatureEncryptedDisks))
        return;
    if (menu.count() != 0)
        menu.add("", kNoCommand, kQELMenuItemAttrSeparator);
    std::optional<platform::DiskEngineProxy> disk;
    if (paths.size() == 1 && (disk = sDiskEngineProxy()) && isVirtualDiskFile(paths[0]))
        addDiskCommands(*disk, paths[0], menu);
    else
        menu.add(kMountTitle, kNoCommand, kQELMenuItemAttrSectionHeader);
}

void examineContext(const QELAEDesc* context, QELAEDescList* hostList)
{
    if (!context || !hostList || !hostIsFinder())
        return;
    platform::OwnedDesc selection;
    if (QELAEDuplicateDesc(context, selection.get()) != 0)
        return;
    const std::vector<std::string> paths = sPathArrayForEventDescriptor(selection.get()).value_or(std::vector<std::string>{});
    if (!engineIsRunning())
        return;
    auto control = sEngineProxy();
    if (!control)
        return;
    platform::OwnedDesc commands;
    if (QELAECreateList(0, commands.get()) != 0)
        return;
    MenuBuilder menu(*commands.get());
    try {
        addCommands(*control, paths, menu);
    } catch (...) {
        // An engine that fails half-way (or memory that runs out) ends the
        // menu with what was built so far.
    }
    if (menu.count() != 0)
        addSubmenu(*commands.get(), *hostList);
}

} // namespace
} // namespace finderplugin

QELError QELCMPluginExamineContextImp(void* /*instance*/, const QELAEDesc* context, QELAEDescList* commands)
{
    // Nothing may reach the host: it answers 0 whatever happens.
    try {
        finderplugin::examineContext(context, commands);
    } catch (...) {
    }
    return 0;
}
