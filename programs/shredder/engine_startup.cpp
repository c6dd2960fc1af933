// The shredder and the engine: finding its process, starting it, its
// control proxy, and handing it the paths to wipe.
#include "platform/engine/engine_directory.h"
#include "platform/engine/engine_names.h"
#include "programs/shredder/shredder_app_controller.h"
#include "programs/shredder/shredder_texts.h"

#include <sys/stat.h>

using namespace shredder;

platform::EngineControlProxy* CShredderAppController::engineProxy()
{
    const auto key = std::make_pair(std::this_thread::get_id(), platform::engineControlBaseName());
    if (const auto kept = mThreadProxies.find(key); kept != mThreadProxies.end())
        return &kept->second;
    auto found = platform::EngineDirectory::lookup(platform::registeredEngineName(key.second));
    if (!found)
        return nullptr;
    return &mThreadProxies.emplace(key, platform::EngineControlProxy(std::move(*found))).first->second;
}

bool CShredderAppController::isQELEngineRunning()
{
    u32 count = 0;
    return services_.findProcessIDs(platform::kEngineProcessName, nullptr, 0, &count) == 0 && count >= 1;
}

bool CShredderAppController::startupQELEngine()
{
    for (int attempt = 0; attempt < kEngineStartAttempts; ++attempt) {
        if (isQELEngineRunning())
            break;
        launchQELEngine();
        services_.clock.sleep(std::chrono::duration<double>(kEngineStartWaitSeconds));
    }
    return isQELEngineRunning();
}

void CShredderAppController::launchQELEngine()
{
    const std::string engine = platform::pathUnderRoot(services_.root, kEngineExecutable);
    struct stat status {};
    if (::stat(engine.c_str(), &status) != 0 || isQELEngineRunning())
        return;
    // Not waited for: an engine that ends at once stays a zombie, which the
    // process search does not count.
    services_.launchTask(engine);
}

void CShredderAppController::tellEnginetoWipe(const std::vector<std::string>& paths)
{
    auto found = platform::EngineDirectory::lookup(platform::registeredEngineName(platform::engineControlBaseName()));
    if (!found)
        return;
    try {
        platform::EngineControlProxy(std::move(*found)).wipeFiles(paths);
    } catch (const platform::EngineError&) {
        // Dropped without a message, as for an engine that cannot be reached.
    }
}
