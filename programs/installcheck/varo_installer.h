// CVaroInstaller: the checker's application delegate. It removes the
// earlier edition after asking, warns about Boot Camp, waits until the
// product's virtual disks are unmounted and the watched clients have quit,
// ends the product's processes in order, and exits 0 (go on) or 1 (stop).
#pragma once

#include "programs/installcheck/collapsed_process_list.h"
#include "programs/installcheck/installer_services.h"
#include "programs/installcheck/name_tables.h"
#include "programs/installcheck/process_record.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class CVaroInstaller final : public platform::AppDelegate {
public:
    // The process search and termination alone.
    explicit CVaroInstaller(InstallerServices services);
    // The whole check.
    CVaroInstaller(InstallerServices services, PreflightServices preflight);

    // The name tables (built on first use).
    static const InstallerNameTables& initialize();

    // --- the running processes ---
    // The running processes named in `names`: the kernel's table first (with
    // "User" for another user's process the system knows), then launched
    // applications whose names no record has yet (with "Path").
    std::vector<ProcessRecord> targetedApplicationsInHitList(const std::vector<std::string>& names);
    // A new grouped list of the watched processes, pruned; its root count.
    unsigned updateProcessList();
    // Drops each listed root none of whose processes has the root's own
    // name; true when one was dropped.
    bool pruneProcessesUsingNameList(const std::vector<std::string>& names);
    // One search, then every found process of each name in the given order.
    void terminateProcessesInOrder(const std::vector<std::string>& order);
    // SIGTERM, bounded waiting, SIGKILL when it was delivered but ignored.
    void killProcess(const ProcessRecord& process);

    // --- the flow ---
    void applicationDidFinishLaunching() override;
    void applicationWillResignActive() override;
    // Keeps the checker's window (its id) above others.
    void reactivate(int window);
    bool presentInstallerAlertWithMessage(const std::string& message, const std::string& infoText, bool withCancel);
    bool canContinueInstallation();
    // The informative lists; none when nothing is mounted or running.
    std::optional<std::string> createMountedDiskListString();
    std::optional<std::string> createRunningAppsListString();
    void updateMountedDiskList();
    bool bootCampIsInstalled();
    void displayBootCampWarning();
    // Ends every launched "Installer" and exits 1.
    [[noreturn]] void exitWithError();

    // --- the earlier edition ---
    bool uninstallHalvorine();
    bool halvorine1xInstalled();
    bool halvorine2xInstalled();
    bool halvorineMajorVersion(unsigned major, const std::string& installedAt);
    // YES when the text is a property list whose CFBundleVersion has the
    // given major (and minor, when one is given).
    static bool plistText(const std::string& text, std::optional<unsigned> matchesMajorVersion,
                          std::optional<unsigned> minorVersion);
    // major "." minor "." subminor " (Build " build ")": each part read
    // until one finds no text or has a null out pointer.
    static void parseBundleVersion(const std::optional<std::string>& version, unsigned* major, unsigned* minor,
                                   unsigned* subminor, unsigned* build);
    int displayUninstallConfirmationAlert();
    bool uninstallHalvorine_1_X();
    bool uninstallHalvorine_2_X();
    bool uninstallHalvorineWithScript(const std::string& scriptPath, const std::vector<std::string>& arguments);
    std::optional<platform::AuthorizationToken> getAuthorizationWithFlags(uint32_t flags, const std::string& forScript);

    const CCollapsedProcessList* collapsedProcessList() const { return mCollapsedProcessList.get(); }
    const std::vector<std::string>& mountedDiskImages() const { return mMountedDiskImages; }

private:
    PreflightServices& flow();
    std::string localized(const char* key) const;
    std::string underRoot(const std::string& path) const;

    InstallerServices services_;
    std::optional<PreflightServices> preflight_;
    std::unique_ptr<CCollapsedProcessList> mCollapsedProcessList;
    std::vector<std::string> mMountedDiskImages;
};
