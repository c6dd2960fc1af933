// Whether a script may be run with administrator rights: nobody but root
// can have changed it or any folder above it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>

// lstat, or a test's stand-in for it: 0 and the status, or -1.
using FileStatusFunction = std::function<int(const std::string& path, struct stat& status)>;

int systemFileStatus(const std::string& path, struct stat& status);

// Why a script is unsafe: the first path at fault (the script or a folder
// above it), what is wrong with it and what would make it safe.
struct ScriptFault {
    std::string path;
    std::string problem; // "is writable by its group", ...
    std::string remedy;  // "chmod go-w '/the/path'", ...
};

// None when the absolute path names a regular file (not a link) owned by
// root and writable by neither group nor others, and every folder from "/"
// down to it is a folder (not a link) owned by root and writable by
// neither group nor others (so a sticky, world-writable folder fails).
std::optional<ScriptFault> uninstallScriptFault(const std::string& path, const FileStatusFunction& fileStatus);
// "PATH PROBLEM; safe after: REMEDY".
std::string describeScriptFault(const ScriptFault& fault);
