// Finding the engine's process and looking up its services.
#include "programs/finder-plugin/plugin_engine.h"

#include "platform/engine/engine_directory.h"
#include "platform/engine/engine_names.h"
#include "platform/qelclient/qel_client.h"

namespace finderplugin {

namespace {

constexpr double kDiskRequestTimeout = 2.0;

} // namespace

bool engineIsRunning()
{
    u32 count = 0;
    return QELclFindProcessIDs(platform::kEngineProcessName, nullptr, 0, &count) == 0 && count >= 1;
}

std::optional<platform::EngineControlProxy> sEngineProxy()
{
    auto proxy = platform::EngineDirectory::lookup(platform::registeredEngineName(platform::engineControlBaseName()));
    if (!proxy)
        return std::nullopt;
    return platform::EngineControlProxy(std::move(*proxy));
}

std::optional<platform::DiskEngineProxy> sDiskEngineProxy()
{
    auto proxy = platform::EngineDirectory::lookup(platform::registeredEngineName(platform::engineDiskBaseName()));
    if (!proxy)
        return std::nullopt;
    platform::DiskEngineProxy disk(std::move(*proxy));
    disk.setRequestTimeout(kDiskRequestTimeout);
    return disk;
}

} // namespace finderplugin
