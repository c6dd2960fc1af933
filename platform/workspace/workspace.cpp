// The workspace over a root folder and a process table.
#include "platform/workspace/workspace.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace platform {
namespace {

bool exists(const std::string& path)
{
    struct stat status{};
    return ::stat(path.c_str(), &status) == 0;
}

bool isExecutableFile(const std::string& path)
{
    struct stat status{};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0111) != 0;
}

} // namespace

std::string pathUnderRoot(const std::string& root, const std::string& path)
{
    if (root.empty() || root == "/")
        return path;
    std::string base = root;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + (path.starts_with("/") ? path : "/" + path);
}

std::optional<std::string> rootFolder(const std::string& given)
{
    char real[PATH_MAX];
    struct stat status{};
    if (!::realpath(given.c_str(), real) || ::stat(real, &status) != 0 || !S_ISDIR(status.st_mode))
        return std::nullopt;
    return std::string(real);
}

std::string Workspace::displayNameAtPath(const std::string& path) const
{
    std::string name = path;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos && name.size() > 1)
        name = name.substr(slash + 1);
    if (name.size() > 4 && name.ends_with(".app"))
        name.resize(name.size() - 4);
    return name;
}

LinuxWorkspace::LinuxWorkspace(std::string root, ProcessTable& processes)
    : root_(std::move(root)), processes_(processes)
{
}

std::string LinuxWorkspace::bundlePath(const std::string& name) const
{
    return pathUnderRoot(root_, "/Applications/" + name + ".app");
}

std::string LinuxWorkspace::fullPathForApplication(const std::string& name) const
{
    if (name.empty() || name.find('/') != std::string::npos)
        return name;
    const std::string bundle = bundlePath(name);
    return exists(bundle) ? bundle : name;
}

std::vector<LaunchedApplication> LinuxWorkspace::launchedApplications()
{
    return processes_.launchedApplications();
}

bool LinuxWorkspace::launchApplication(const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos)
        return false;
    const std::string program = bundlePath(name) + "/Contents/MacOS/" + name;
    return isExecutableFile(program) && Task::launch(program).has_value();
}

} // namespace platform
