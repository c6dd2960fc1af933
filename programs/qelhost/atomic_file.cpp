// Writing a state file whole through a temporary beside it.
#include "qelhost/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qelhost/unique_fd.h"

namespace qelhost {
namespace {

bool sSyncFolder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.valid() && ::fsync(dir.get()) == 0;
}

} // namespace

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

bool ReplaceFileAtomically(const std::string& path, std::string_view bytes, std::string& error)
{
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str()); // left by a crash between create and rename
    // O_EXCL also refuses a symbolic link planted under the temporary's name.
    UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    bool ok = file.valid() && WriteAll(file.get(), bytes) && ::fsync(file.get()) == 0;
    file.reset();
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0 && sSyncFolder(path);
    if (ok)
        return true;
    error = "cannot save " + path + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
}

} // namespace qelhost
