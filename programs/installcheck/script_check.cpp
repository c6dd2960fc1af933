// The ownership and mode check of a script and the folders above it, and
// what to change when it fails.
#include "programs/installcheck/script_check.h"

#include <vector>

namespace {

// The path as one word of a POSIX shell, for a remedy that can be pasted.
std::string shellWord(const std::string& path)
{
    std::string word = "'";
    for (const char c : path)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// The fault of an item that must be of `type` (S_IFDIR or S_IFREG), owned
// by root and writable by root alone; none when it is.
std::optional<ScriptFault> itemFault(const std::string& path, mode_t type, const FileStatusFunction& fileStatus)
{
    const bool folder = type == S_IFDIR;
    const std::string kind = folder ? "folder" : "regular file";
    struct stat status{};
    if (fileStatus(path, status) != 0)
        return ScriptFault{path, "cannot be examined", "make it a " + kind + " that root can read"};
    if ((status.st_mode & S_IFMT) != type)
        return ScriptFault{path, S_ISLNK(status.st_mode) ? "is a symbolic link" : "is not a " + kind,
                           "replace it with a " + kind + " owned by root and writable by root alone"};
    const bool group = status.st_mode & S_IWGRP;
    const bool others = status.st_mode & S_IWOTH;
    // chmod go-w on a shared folder (the temporary folder) would break it.
    if (folder && others && (status.st_mode & S_ISVTX))
        return ScriptFault{path, "is a shared folder (sticky and writable by others)",
                           "install into a folder that root alone can write"};
    std::vector<std::string> problems, remedies;
    if (status.st_uid != 0) {
        problems.push_back("is owned by uid " + std::to_string(status.st_uid) + ", not root");
        remedies.push_back("chown root " + shellWord(path));
    }
    if (group || others) {
        problems.push_back(std::string("is writable by ") + (group && others ? "its group and others" :
                                                              group           ? "its group"
                                                                              : "others"));
        remedies.push_back("chmod go-w " + shellWord(path));
    }
    if (problems.empty())
        return std::nullopt;
    ScriptFault fault{path, problems[0], remedies[0]};
    for (size_t i = 1; i < problems.size(); ++i) {
        fault.problem += " and " + problems[i];
        fault.remedy += "; " + remedies[i];
    }
    return fault;
}

} // namespace

int systemFileStatus(const std::string& path, struct stat& status)
{
    return ::lstat(path.c_str(), &status);
}

std::optional<ScriptFault> uninstallScriptFault(const std::string& path, const FileStatusFunction& fileStatus)
{
    const ScriptFault notPlain{path, "is not an absolute path without \".\" or \"..\" parts",
                               "name the script by such a path"};
    if (path.empty() || path[0] != '/')
        return notPlain;
    std::vector<std::string> components;
    size_t start = 1;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "." || part == "..")
            return notPlain;
        if (!part.empty())
            components.push_back(part);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    if (components.empty())
        return notPlain;
    if (auto fault = itemFault("/", S_IFDIR, fileStatus))
        return fault;
    std::string folder;
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        folder += "/" + components[i];
        if (auto fault = itemFault(folder, S_IFDIR, fileStatus))
            return fault;
    }
    return itemFault(folder + "/" + components.back(), S_IFREG, fileStatus);
}

std::string describeScriptFault(const ScriptFault& fault)
{
    return fault.path + " " + fault.problem + "; safe after: " + fault.remedy;
}
