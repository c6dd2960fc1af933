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
    startupQELEngine();
    bool completed = false;
    if (platform::EngineControlProxy* proxy = engineProxy()) {
        try {
            completed = proxy->completedFirstRun();
        } catch (const platform::EngineError&) {
            // An engine that cannot answer has not been set up for us.
        }
    }
    if (completed)
        return;
    const int answer = services_.ui.runAlert(
        {localized(kSetupTitle), localized(kSetupMessage), {localized(kOpenQEL), localized(kQuit)}, ""});
    if (answer == platform::UserInterface::kFirstButton)
        services_.workspace.launchApplication(kMainApplication);
    services_.app.terminate();
}

bool CShredderAppController::applicationOpenFile(const std::string& path)
{
    applicationOpenFiles({path});
    return true;
}

void CShredderAppController::applicationOpenFiles(const std::vector<std::string>& paths)
{
    if (mLaunched) {
        tellEnginetoWipe(paths);
        return;
    }
    mQuitAfterWipe = true;
    mPendingWipe.insert(mPendingWipe.end(), paths.begin(), paths.end());
}

void CShredderAppController::applicationDidFinishLaunching()
{
    checkShreddingAvailability();
    mLaunched = true;
    if (!mPendingWipe.empty())
        tellEnginetoWipe(std::exchange(mPendingWipe, {}));
    if (mQuitAfterWipe)
        services_.app.terminate();
}

void CShredderAppController::checkShreddingAvailability()
{
    bool available = false;
    if (platform::EngineControlProxy* proxy = engineProxy()) {
        try {
            available = proxy->isFeatureAvailable(platform::kFeatureShredding);
        } catch (const platform::EngineError&) {
            // No answer counts as refused.
        }
    }
    if (available)
        return;
    services_.ui.runAlert({localized(kDisabledTitle), localized(kDisabledMessage), {localized(kQuit)}, ""});
    services_.app.terminate();
}

void CShredderAppController::wipe()
{
    std::string path;
    if (getWipePath(&path))
        tellEnginetoWipe({path});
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
