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
        if (!engineProgramExists())
            return false;
        launchQELEngine();
        services_.clock.sleep(std::chrono::duration<double>(kEngineStartWaitSeconds));
    }
    return isQELEngineRunning();
}

std::string CShredderAppController::engineProgramPath() const
{
    return platform::pathUnderRoot(services_.root, kEngineExecutable);
}

bool CShredderAppController::engineProgramExists() const
{
    struct stat status {};
    return ::stat(engineProgramPath().c_str(), &status) == 0;
}

void CShredderAppController::launchQELEngine()
{
    if (!engineProgramExists() || isQELEngineRunning())
        return;
    // Not waited for: an engine that ends at once stays a zombie, which the
    // process search does not count.
    services_.launchTask(engineProgramPath());
}

std::optional<bool> CShredderAppController::askEngine(
    const std::function<bool(platform::EngineControlProxy&)>& question, std::string& whyNot)
{
    platform::EngineControlProxy* proxy = engineProxy();
    if (!proxy) {
        whyNot = mEngineStarted ? std::string(kEngineUnreachable) : kEngineNotStarted + engineProgramPath();
        return std::nullopt;
    }
    try {
        return question(*proxy);
    } catch (const platform::EngineError& failure) {
        whyNot = kEngineNoAnswer + std::string(failure.what());
        return std::nullopt;
    }
}

std::optional<std::string> CShredderAppController::tellEnginetoWipe(const std::vector<std::string>& paths)
{
    auto found = platform::EngineDirectory::lookup(platform::registeredEngineName(platform::engineControlBaseName()));
    if (!found)
        return kEngineUnreachable;
    try {
        platform::EngineControlProxy(std::move(*found)).wipeFiles(paths);
    } catch (const platform::EngineError& failure) {
        return kEngineNoAnswer + std::string(failure.what());
    }
    return std::nullopt;
}
