// The typed calls of the control and disk services: each builds its
// arguments and reads its result as the method table gives them.
#include "platform/engine/engine_proxy.h"

namespace platform {
namespace {

EngineValue pathList(const std::vector<std::string>& paths)
{
    return EngineValue{std::in_place_type<std::vector<std::string>>, paths};
}

EngineValue path(const std::string& text)
{
    return EngineValue{std::in_place_type<std::string>, text};
}

} // namespace

bool EngineControlProxy::isFeatureAvailable(std::int32_t feature)
{
    return std::get<bool>(invoke(kIsFeatureAvailable, {EngineValue{feature}}));
}

bool EngineControlProxy::completedFirstRun()
{
    return std::get<bool>(invoke(kCompletedFirstRun, {}));
}

void EngineControlProxy::showAboutBox()
{
    invoke(kShowAboutBox, {});
}

void EngineControlProxy::encryptFiles(const std::vector<std::string>& paths)
{
    invoke(kEncryptFiles, {pathList(paths)});
}

void EngineControlProxy::signFiles(const std::vector<std::string>& paths)
{
    invoke(kSignFiles, {pathList(paths)});
}

void EngineControlProxy::encryptSignFiles(const std::vector<std::string>& paths)
{
    invoke(kEncryptSignFiles, {pathList(paths)});
}

void EngineControlProxy::decryptVerifyFiles(const std::vector<std::string>& paths)
{
    invoke(kDecryptVerifyFiles, {pathList(paths)});
}

void EngineControlProxy::wipeFiles(const std::vector<std::string>& paths)
{
    invoke(kWipeFiles, {pathList(paths)});
}

bool DiskEngineProxy::diskIsMounted(const std::string& diskPath)
{
    return std::get<bool>(invoke(kDiskIsMounted, {path(diskPath)}));
}

bool DiskEngineProxy::diskCanCompact(const std::string& diskPath)
{
    return std::get<bool>(invoke(kDiskCanCompact, {path(diskPath)}));
}

void DiskEngineProxy::mountDiskAtPath(const std::string& diskPath, bool readOnly)
{
    invoke(kMountDiskAtPathReadOnly, {path(diskPath), EngineValue{readOnly}});
}

void DiskEngineProxy::unmountDiskAtPath(const std::string& diskPath)
{
    invoke(kUnmountDiskAtPath, {path(diskPath)});
}

void DiskEngineProxy::compactDiskAtPath(const std::string& diskPath)
{
    invoke(kCompactDiskAtPath, {path(diskPath)});
}

} // namespace platform
