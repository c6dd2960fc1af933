// CVaroInstaller: finding the earlier edition and removing it after asking.
#include "programs/installcheck/installer_texts.h"
#include "programs/installcheck/varo_installer.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

namespace {

const EarlierEdition& edition(unsigned major)
{
    return kEarlierEditions[major == 1 ? 0 : 1];
}

} // namespace

bool CVaroInstaller::uninstallHalvorine()
{
    const bool major1 = halvorine1xInstalled();
    const bool major2 = halvorine2xInstalled();
    if (!major1 && !major2)
        return true;
    flow().app.activateIgnoringOtherApps(true);
    if (displayUninstallConfirmationAlert() != 1)
        return false;
    return major1 ? uninstallHalvorine_1_X() : uninstallHalvorine_2_X();
}

bool CVaroInstaller::halvorine1xInstalled()
{
    return halvorineMajorVersion(1, edition(1).bundle);
}

bool CVaroInstaller::halvorine2xInstalled()
{
    return halvorineMajorVersion(2, edition(2).bundle);
}

bool CVaroInstaller::halvorineMajorVersion(unsigned major, const std::string& installedAt)
{
    std::ifstream file(underRoot(installedAt) + "/Contents/Info.plist", std::ios::binary);
    if (!file)
        return false;
    std::stringstream text;
    text << file.rdbuf();
    return plistText(text.str(), major, std::nullopt);
}

int CVaroInstaller::displayUninstallConfirmationAlert()
{
    return flow().ui.runAlertPanel(localized(texts::kUpgradeTitle), localized(texts::kUpgradeMessage),
                                   localized(texts::kUpgrade), localized(texts::kCancel));
}

bool CVaroInstaller::uninstallHalvorine_1_X()
{
    return uninstallHalvorineWithScript(underRoot(edition(1).script), {});
}

bool CVaroInstaller::uninstallHalvorine_2_X()
{
    std::vector<std::string> arguments;
    try {
        arguments = {"--uid", std::to_string(services_.processes.currentUserId())};
    } catch (const std::bad_alloc&) {
        services_.log.write(std::string("Failed to allocate argv: ") + std::strerror(ENOMEM) + "\n");
        return false;
    }
    return uninstallHalvorineWithScript(underRoot(edition(2).script), arguments);
}
