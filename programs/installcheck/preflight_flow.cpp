// CVaroInstaller: the order of the checks, the alerts and the exits.
#include "programs/installcheck/disk_probes.h"
#include "programs/installcheck/installer_texts.h"
#include "programs/installcheck/varo_installer.h"

#include <stdexcept>

namespace {

constexpr int kModalPanelWindowLevel = 10;

} // namespace

PreflightServices& CVaroInstaller::flow()
{
    if (!preflight_)
        throw std::logic_error("the pre-flight flow was not given its services");
    return *preflight_;
}

std::string CVaroInstaller::localized(const char* key) const
{
    return preflight_ ? preflight_->localizer.localizedString(key) : key;
}

std::string CVaroInstaller::underRoot(const std::string& path) const
{
    return platform::pathUnderRoot(preflight_ ? preflight_->root : "/", path);
}

void CVaroInstaller::applicationDidFinishLaunching()
{
    if (!uninstallHalvorine())
        exitWithError();
    flow().app.activateIgnoringOtherApps(true);
    if (bootCampIsInstalled())
        displayBootCampWarning();
    if (!canContinueInstallation())
        exitWithError();
    terminateProcessesInOrder(initialize().sTermOrderList);
    flow().app.exit(0);
}

bool CVaroInstaller::presentInstallerAlertWithMessage(const std::string& message, const std::string& infoText,
                                                      bool withCancel)
{
    platform::Alert alert{message, infoText, {localized(texts::kContinue)}, texts::kIconName};
    if (withCancel)
        alert.buttons.push_back(localized(texts::kCancel));
    return flow().ui.runAlert(alert) == platform::UserInterface::kFirstButton;
}

bool CVaroInstaller::canContinueInstallation()
{
    bool result = true;
    // A "Continue" looks again: the alert returns while a disk is mounted.
    while (result) {
        const auto disks = createMountedDiskListString();
        if (!disks)
            break;
        result = presentInstallerAlertWithMessage(localized(texts::kDisksMessage), *disks, true);
    }
    while (result) {
        const auto applications = createRunningAppsListString();
        if (!applications)
            break;
        result = presentInstallerAlertWithMessage(localized(texts::kApplicationsMessage), *applications, true);
    }
    return result;
}

void CVaroInstaller::updateMountedDiskList()
{
    mMountedDiskImages = ZKUGetVolumeList(flow().registry, flow().mounts);
}

std::optional<std::string> CVaroInstaller::createMountedDiskListString()
{
    updateMountedDiskList();
    if (mMountedDiskImages.empty())
        return std::nullopt;
    std::string text;
    for (size_t i = 0; i < mMountedDiskImages.size(); ++i)
        text += (i ? "\n" : "") + std::string(texts::kListIndent) + flow().workspace.displayNameAtPath(mMountedDiskImages[i]);
    return text;
}

std::optional<std::string> CVaroInstaller::createRunningAppsListString()
{
    if (updateProcessList() == 0)
        return std::nullopt;
    platform::Workspace& workspace = flow().workspace;
    std::string text;
    for (size_t i = 0; i < mCollapsedProcessList->count(); ++i) {
        const std::string root = *mCollapsedProcessList->rootNameAtIndex(i);
        text += (i ? "\n" : "") + std::string(texts::kListIndent) +
                workspace.displayNameAtPath(workspace.fullPathForApplication(root));
        if (const auto users = mCollapsedProcessList->userNamesAtIndex(i))
            text += texts::kOtherUsers + *users;
    }
    return text;
}

bool CVaroInstaller::bootCampIsInstalled()
{
    return hasBootCamp(flow().root, flow().mounts, flow().devices);
}

void CVaroInstaller::displayBootCampWarning()
{
    presentInstallerAlertWithMessage(localized(texts::kBootCampMessage), localized(texts::kBootCampInfo), false);
}

void CVaroInstaller::exitWithError()
{
    for (const auto& application : flow().workspace.launchedApplications())
        if (application.name == kInstallerName)
            killProcess({application.name, application.pid, std::nullopt, application.path, application.handle});
    flow().app.exit(1);
}

void CVaroInstaller::applicationWillResignActive()
{
    flow().app.performAfterDelay([this] { reactivate(0); }, 0.0, {"default", "modal-panel"});
}

void CVaroInstaller::reactivate(int /*window*/)
{
    flow().app.setKeyWindowLevel(kModalPanelWindowLevel);
}
