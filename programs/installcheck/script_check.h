// Whether a script may be run with administrator rights: nobody but root
// can have changed it or any folder above it.
#pragma once

#include <functional>
#include <string>
#include <sys/stat.h>

// lstat, or a test's stand-in for it: 0 and the status, or -1.
using FileStatusFunction = std::function<int(const std::string& path, struct stat& status)>;

int systemFileStatus(const std::string& path, struct stat& status);

// True when the absolute path names a regular file (not a link) owned by
// root and writable by neither group nor others, and every folder from "/"
// down to it is a folder (not a link) owned by root and writable by
// neither group nor others (so a sticky, world-writable folder fails).
bool uninstallScriptIsSafe(const std::string& path, const FileStatusFunction& fileStatus);
