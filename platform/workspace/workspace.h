// The workspace: names and places of applications under a root folder
// ("/" on a real system), the running applications, and starting one.
// Applications are bundles "<root>/Applications/<name>.app" whose program
// is "Contents/MacOS/<name>".
#pragma once

#include "platform/processes/process_table.h"

#include <optional>
#include <string>
#include <vector>

namespace platform {

class Workspace {
public:
    virtual ~Workspace() = default;
    // The last component of a path without ".app".
    virtual std::string displayNameAtPath(const std::string& path) const;
    // "<root>/Applications/<name>.app" when it exists, else the name.
    virtual std::string fullPathForApplication(const std::string& name) const = 0;
    virtual std::vector<LaunchedApplication> launchedApplications() = 0;
    // Starts the application's program; false when it has none or it
    // cannot start.
    virtual bool launchApplication(const std::string& name) = 0;
};

// The workspace of a root folder and a process table (real or fake).
class LinuxWorkspace final : public Workspace {
public:
    LinuxWorkspace(std::string root, ProcessTable& processes);
    std::string fullPathForApplication(const std::string& name) const override;
    std::vector<LaunchedApplication> launchedApplications() override;
    bool launchApplication(const std::string& name) override;

private:
    std::string bundlePath(const std::string& name) const;

    std::string root_;
    ProcessTable& processes_;
};

// Starting a program that runs on its own: its standard descriptors on
// /dev/null, not waited for.
class Task {
public:
    // The started process's id; none when it cannot start.
    static std::optional<pid_t> launch(const std::string& path, const std::vector<std::string>& arguments = {});
};

// `path` below `root`: "/" leaves it as it is.
std::string pathUnderRoot(const std::string& root, const std::string& path);
// The root folder a program is given (its --root option): the folder's
// real path, or none when it is no folder.
std::optional<std::string> rootFolder(const std::string& given);

} // namespace platform
