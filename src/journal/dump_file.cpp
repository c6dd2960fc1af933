#include "journal/dump_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "QELerrors.h"

namespace journal {

QELError WriteDumpFile(const std::string& path, std::string_view text)
{
    if (path.empty() || path[0] != '/')
        return kQELError_BadParameters;
    // The journal may name users and hosts: owner-only, and never through a
    // link someone else planted.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return kQELError_FileIO;
    QELError err = kQELError_NoErr;
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            err = kQELError_FileIO;
            break;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    if (close(fd) != 0 && err == kQELError_NoErr)
        err = kQELError_FileIO;
    return err;
}

} // namespace journal
