// Tool lookup for the test guards.
#include "platform/support/test_tools.h"

#include <cstdlib>
#include <sstream>

namespace qeltest {

bool toolAvailable(const std::string& tool)
{
    if (tool.find('/') != std::string::npos)
        return ::access(tool.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && ::access((folder + "/" + tool).c_str(), X_OK) == 0)
            return true;
    return false;
}

bool toolsRequired()
{
    const char* value = std::getenv("QEL_REQUIRE_TOOLS");
    return value && *value && std::string(value) != "0";
}

} // namespace qeltest
