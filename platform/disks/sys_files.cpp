// Reading one line of a sysfs or udev file.
#include "platform/disks/sys_files.h"

#include <fstream>

namespace platform::sys {

std::optional<std::string> readLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    if (line.size() > 4096)
        return std::nullopt;
    return line;
}

bool isPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace platform::sys
