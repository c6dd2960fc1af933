// The ownership and mode check of a script and the folders above it.
#include "programs/installcheck/script_check.h"

#include <vector>

namespace {

bool ownedByRootAndNotShared(const struct stat& status)
{
    return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool safeFolder(const std::string& path, const FileStatusFunction& fileStatus)
{
    struct stat status{};
    return fileStatus(path, status) == 0 && S_ISDIR(status.st_mode) && ownedByRootAndNotShared(status);
}

} // namespace

int systemFileStatus(const std::string& path, struct stat& status)
{
    return ::lstat(path.c_str(), &status);
}

bool uninstallScriptIsSafe(const std::string& path, const FileStatusFunction& fileStatus)
{
    if (path.empty() || path[0] != '/')
        return false;
    std::vector<std::string> components;
    size_t start = 1;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "." || part == "..")
            return false;
        if (!part.empty())
            components.push_back(part);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    if (components.empty() || !safeFolder("/", fileStatus))
        return false;
    std::string folder;
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        folder += "/" + components[i];
        if (!safeFolder(folder, fileStatus))
            return false;
    }
    struct stat status{};
    const std::string script = folder + "/" + components.back();
    return fileStatus(script, status) == 0 && S_ISREG(status.st_mode) && ownedByRootAndNotShared(status);
}
