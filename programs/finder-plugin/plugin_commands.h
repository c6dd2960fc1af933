// The plug-in's menu: command IDs and titles (the localization keys), and
// the host the plug-in serves.
#pragma once

#include <cstdint>

namespace finderplugin {

enum CommandID : std::int32_t {
    kNoCommand = 0,
    kEncrypt = 1,
    kSign = 2,
    kEncryptSign = 3,
    kDecryptVerify = 4,
    kShred = 5,
    kMount = 6,
    kUnmount = 7,
    kCompact = 8,
};

inline constexpr const char* kSubmenuTitle = "QEL";
inline constexpr const char* kEncryptTitle = "Encrypt";
inline constexpr const char* kSignTitle = "Sign";
inline constexpr const char* kEncryptSignTitle = "Encrypt & Sign";
inline constexpr const char* kDecryptVerifyTitle = "Decrypt/Verify";
inline constexpr const char* kShredTitle = "Shred";
inline constexpr const char* kMountTitle = "Mount";
inline constexpr const char* kUnmountTitle = "Unmount";
inline constexpr const char* kCompactTitle = "Compact";

// The only host whose menus the plug-in adds to.
inline constexpr const char* kFinderIdentifier = "com.apple.finder";

} // namespace finderplugin
