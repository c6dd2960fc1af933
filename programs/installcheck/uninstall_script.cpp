// CVaroInstaller: running the earlier edition's uninstall script with
// administrator rights, once it is known to be root's alone, and waiting
// for its outcome.
#include "programs/installcheck/installer_texts.h"
#include "programs/installcheck/varo_installer.h"

namespace {

constexpr uint32_t kFlagsWithoutInteraction = platform::kAuthorizationFlagExtendRights;
constexpr uint32_t kFlagsWithInteraction = platform::kAuthorizationFlagInteractionAllowed |
                                           platform::kAuthorizationFlagExtendRights |
                                           platform::kAuthorizationFlagPreAuthorize;
// What a shell reports for a program it could not start.
constexpr int kCouldNotStart = 127;

} // namespace

std::optional<platform::AuthorizationToken> CVaroInstaller::getAuthorizationWithFlags(uint32_t flags,
                                                                                      const std::string& forScript)
{
    platform::AuthorizationResult result = flow().authorizer.acquire(flags, forScript);
    if (!result.token)
        services_.log.write("Failed to obtain authorization with AuthFlags: " + std::to_string(flags) +
                            " (status: " + std::to_string(result.status) + ")\n");
    return result.token;
}

bool CVaroInstaller::uninstallHalvorineWithScript(const std::string& scriptPath,
                                                  const std::vector<std::string>& arguments)
{
    PreflightServices& f = flow();
    struct stat status{};
    if (f.fileStatus(scriptPath, status) != 0) {
        services_.log.write("Couldn't find uninstall script at: " + scriptPath + "\n");
        return false;
    }
    // Before anything is ended or asked: a script that anyone but root could
    // have changed is never run with rights.
    if (const auto fault = uninstallScriptFault(scriptPath, f.fileStatus)) {
        services_.log.write("Refusing uninstall script at: " + scriptPath +
                            " (owner or mode unsafe): " + describeScriptFault(*fault) + "\n");
        return false;
    }
    for (const ProcessRecord& process : targetedApplicationsInHitList(initialize().sAppNameHitList))
        if (process.name == kEarlierEditionProgram)
            killProcess(process);

    auto token = getAuthorizationWithFlags(kFlagsWithoutInteraction, scriptPath);
    if (!token)
        token = getAuthorizationWithFlags(kFlagsWithInteraction, scriptPath);
    if (!token)
        return false;
    // The script is its own program (its "#!" line picks the interpreter);
    // the removal is done only when it exits with 0.
    const auto child = f.authorizer.executeWithPrivileges(*token, scriptPath, arguments);
    const int exitStatus = child ? platform::waitForExitStatus(*child) : kCouldNotStart;
    f.authorizer.release(*token);
    if (exitStatus != 0) {
        services_.log.write("Uninstall script failed with status " + std::to_string(exitStatus) + "\n");
        return false;
    }
    return true;
}
