// The engine's per-user service names and the plug-in's bundle identifier,
// all built on the maker's reverse-DNS prefix (a build setting).
#pragma once

#include <string>
#include <string_view>

namespace platform {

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
