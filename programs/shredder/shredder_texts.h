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

// The exit status of a run that ends with an item not handed to the engine,
// or with none handed over at all; the reason is a line on standard error.
inline constexpr int kNotShreddedStatus = 3;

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

// The lines on standard error (not localized: they are for scripts and
// logs): a prefix, then the reason. A reason ending in ": " is followed by
// a path or the engine's failure.
inline constexpr const char* kNothingShredded = "nothing was shredded: ";
inline constexpr const char* kNotShreddedPrefix = "not shredded: ";
inline constexpr const char* kEngineMissing = "the engine's program is missing: ";
inline constexpr const char* kEngineNotStarted = "the engine did not start within 10 seconds: ";
inline constexpr const char* kEngineUnreachable = "the engine cannot be reached";
inline constexpr const char* kEngineNoAnswer = "the engine did not answer: ";
inline constexpr const char* kSetupUnfinished = "QEL's setup is unfinished";
inline constexpr const char* kShreddingDisabled = "shredding has been disabled by the administrator";
inline constexpr const char* kCancelled = "cancelled";
inline constexpr const char* kNothingChosen = "no item was chosen";

// The menu commands read in stay-open mode.
inline constexpr const char* kShredCommand = "shred";
inline constexpr const char* kAboutCommand = "about";
inline constexpr const char* kQuitCommand = "quit";

} // namespace shredder
