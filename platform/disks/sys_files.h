// Small readers for sysfs and udev files.
#pragma once

#include <optional>
#include <string>

namespace platform::sys {

// The first line of a small file, without its line end; none when unreadable.
std::optional<std::string> readLine(const std::string& path);
// A device or partition name safe to put in a path: no '/', not "." or "..".
bool isPlainName(const std::string& name);

} // namespace platform::sys
