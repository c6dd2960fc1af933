// Finding and checking the per-user socket folder.
#include "platform/engine/runtime_folder.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {

std::optional<std::string> fallbackFolder()
{
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error)
        return std::nullopt;
    std::string folder = (temp / ("qel-" + std::to_string(::getuid()))).string();
    // An existing folder is left as it is; the check decides whether it is used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    return folder;
}

bool isPlainFileName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

} // namespace

bool isPrivateFolder(const std::string& folder)
{
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

std::optional<std::string> engineRuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative value is ignored, as the base-directory rules say.
    std::optional<std::string> folder =
        runtime && runtime[0] == '/' ? std::optional<std::string>(runtime) : fallbackFolder();
    if (!folder || !isPrivateFolder(*folder))
        return std::nullopt;
    return folder;
}

std::optional<std::string> engineSocketPath(std::string_view registeredName)
{
    if (!isPlainFileName(registeredName))
        return std::nullopt;
    const auto folder = engineRuntimeFolder();
    if (!folder)
        return std::nullopt;
    std::string path = *folder;
    if (path.back() != '/')
        path += '/';
    path += registeredName;
    // sun_path must hold the path and its terminating NUL.
    if (path.size() >= sizeof(sockaddr_un{}.sun_path))
        return std::nullopt;
    return path;
}

} // namespace platform
