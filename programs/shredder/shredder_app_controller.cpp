// The shredder's launch: the engine started, the setup and the
// administrator's policy checked, the items opened with it handed over.
#include "programs/shredder/shredder_app_controller.h"

#include "programs/shredder/shredder_texts.h"

#include <unistd.h>

using namespace shredder;

bool systemIsWritable(const std::string& path)
{
    return ::access(path.c_str(), W_OK) == 0;
}

CShredderAppController::CShredderAppController(ShredderServices services) : services_(std::move(services))
{
}

std::string CShredderAppController::localized(const char* key) const
{
    return services_.localizer.localizedString(key);
}

void CShredderAppController::applicationWillFinishLaunching()
{
    mQuitAfterWipe = false;
    mEngineStarted = startupQELEngine();
    std::string whyNot;
    const std::optional<bool> completed =
        askEngine([](platform::EngineControlProxy& proxy) { return proxy.completedFirstRun(); }, whyNot);
    if (completed.value_or(false))
        return;
    // The setup alert would blame the setup for an engine nobody can start.
    if (!completed && !mEngineStarted && !engineProgramExists())
        giveUp(kEngineMissing + engineProgramPath());
    const int answer = services_.ui.runAlert(
        {localized(kSetupTitle), localized(kSetupMessage), {localized(kOpenQEL), localized(kQuit)}, ""});
    if (answer == platform::UserInterface::kFirstButton)
        services_.workspace.launchApplication(kMainApplication);
    giveUp(completed ? std::string(kSetupUnfinished) : whyNot);
}

bool CShredderAppController::applicationOpenFile(const std::string& path)
{
    applicationOpenFiles({path});
    return true;
}

void CShredderAppController::applicationOpenFiles(const std::vector<std::string>& paths)
{
    if (mLaunched) {
        handOver(paths);
        return;
    }
    mQuitAfterWipe = true;
    mPendingWipe.insert(mPendingWipe.end(), paths.begin(), paths.end());
}

void CShredderAppController::applicationDidFinishLaunching()
{
    checkShreddingAvailability();
    mLaunched = true;
    if (!mPendingWipe.empty() && !handOver(std::exchange(mPendingWipe, {})))
        services_.app.exit(kNotShreddedStatus);
    if (mQuitAfterWipe)
        services_.app.terminate();
}

void CShredderAppController::checkShreddingAvailability()
{
    std::string whyNot;
    const std::optional<bool> available = askEngine(
        [](platform::EngineControlProxy& proxy) { return proxy.isFeatureAvailable(platform::kFeatureShredding); },
        whyNot);
    if (available.value_or(false))
        return;
    services_.ui.runAlert({localized(kDisabledTitle), localized(kDisabledMessage), {localized(kQuit)}, ""});
    giveUp(available ? std::string(kShreddingDisabled) : whyNot);
}

void CShredderAppController::about()
{
    if (platform::EngineControlProxy* proxy = engineProxy()) {
        try {
            proxy->showAboutBox();
        } catch (const platform::EngineError&) {
        }
    }
}
