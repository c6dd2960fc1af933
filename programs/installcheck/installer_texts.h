// The checker's user-visible texts (the localization keys, byte for byte),
// its icon, and the earlier edition's bundle and uninstall script.
#pragma once

#include <array>

namespace texts {

inline constexpr const char* kUpgradeTitle = "Upgrade from QEL Tesserand Halvorine";
inline constexpr const char* kUpgradeMessage =
    "QEL Tesserand Halvorine needs to uninstalled before the installation of QEL Korvane can continue. Click the "
    "Upgrade button to automatically perform this operation. Your keyrings and preferences will not be removed.";
inline constexpr const char* kUpgrade = "Upgrade";
inline constexpr const char* kCancel = "Cancel";
inline constexpr const char* kContinue = "Continue";
inline constexpr const char* kDisksMessage =
    "You must unmount the following QEL Virtual Disks for installation to continue.";
inline constexpr const char* kApplicationsMessage =
    "You must quit the following applications for installation to continue.";
inline constexpr const char* kBootCampMessage = "The System Disk appears to have Boot Camp installed.";
inline constexpr const char* kBootCampInfo =
    "QEL Stilmark can be installed but cannot encrypt disks that are using Boot Camp.";
inline constexpr const char* kIconName = "installer.tiff";

// Lines of the informative lists.
inline constexpr const char* kListIndent = "    ";
inline constexpr const char* kOtherUsers = "    Other users: ";

} // namespace texts

// The earlier edition, by major version: where it lies and how it is removed.
struct EarlierEdition {
    unsigned major;
    const char* bundle;
    const char* script;
    bool passesUserId; // "--uid" and the user id in decimal
};

inline constexpr std::array<EarlierEdition, 2> kEarlierEditions = {{
    {1, "/Applications/QEL Tesserand.app",
     "/Applications/QEL Tesserand.app/Contents/Resources/uninstall_halvorine.pl", false},
    {2, "/Applications/QEL Tesserand.app",
     "/Applications/QEL Tesserand.app/Contents/Resources/uninstall_halvorine.pl", true},
}};

// The program's name among the launched applications that is ended when
// the check fails, and the earlier edition's program that is ended before
// its removal.
inline constexpr const char* kInstallerName = "Installer";
inline constexpr const char* kEarlierEditionProgram = "QEL Tesserand";
