// The shredder's fixed values and its user-visible texts (the localization
// keys, byte for byte).
#pragma once

namespace shredder {

// Below the root folder ("/" on a real system).
inline constexpr const char* kEngineExecutable =
    "/Library/Application Support/QEL/QEL Engine.app/Contents/MacOS/QEL Engine";
// The product's main application, launched by name.
inline constexpr const char* kMainApplication = "QEL";

inline constexpr int kEngineStartAttempts = 10;
inline constexpr double kEngineStartWaitSeconds = 1.0;

inline constexpr const char* kSetupTitle = "QEL hasn't been configured";
inline constexpr const char* kSetupMessage =
    "QEL hasn't been completely setup. Please run QEL and finish the setup process before using QELshredder.";
inline constexpr const char* kOpenQEL = "Open QEL";
inline constexpr const char* kQuit = "Quit";
inline constexpr const char* kDisabledTitle = "QELshredder not available";
inline constexpr const char* kDisabledMessage =
    "QELshredder has been disabled by your administrator. You will not be able to use any QEL Shredding features.";
inline constexpr const char* kShred = "Shred";
inline constexpr const char* kShredFiles = "Shred Files";

// The menu commands read in stay-open mode.
inline constexpr const char* kShredCommand = "shred";
inline constexpr const char* kAboutCommand = "about";
inline constexpr const char* kQuitCommand = "quit";

} // namespace shredder
