// The engine's process name; its per-user service names and the plug-in's
// bundle identifier, built on the maker's reverse-DNS prefix (a build
// setting).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The engine's process name, by which the front ends find it running.
inline constexpr const char* kEngineProcessName = "QEL Engine";

// The maker's reverse-DNS prefix, for example "org.qelproxy".
std::string_view makerPrefix();
// "<prefix>.engine.controlthread" and "<prefix>.engine.diskcontroller".
std::string engineControlBaseName();
std::string engineDiskBaseName();
// "%@.%d" of a base name and getuid(): "<base>.<uid>".
std::string registeredEngineName(std::string_view baseName);
// "<prefix>.contextmenu.QELcontext".
std::string contextMenuBundleIdentifier();

} // namespace platform
