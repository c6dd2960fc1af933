// The permission rules for every file qelhost reads, and whole-file reads.
#include "qelhost/file_access.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace qelhost {
namespace {

std::string sOwnerProblem(const CheckedFile& file)
{
    const uid_t self = geteuid();
    if (file.info.st_uid == self || file.info.st_uid == 0)
        return {};
    return file.path + ": owned by uid " + std::to_string(file.info.st_uid) +
           ", neither qelhost's user (uid " + std::to_string(self) + ") nor root; run chown " +
           std::to_string(self) + " " + file.path;
}

std::string sOrdinaryProblem(const CheckedFile& file)
{
    if (!S_ISREG(file.info.st_mode))
        return file.path + ": not a regular file";
    if (std::string owner = sOwnerProblem(file); !owner.empty())
        return owner;
    if ((file.info.st_mode & S_IWOTH) != 0)
        return file.path + ": others may write this file; run chmod o-w " + file.path;
    return {};
}

} // namespace

std::optional<CheckedFile> OpenChecked(const std::string& path, FileSecrecy secrecy,
                                       std::string& error, FileLinks links)
{
    CheckedFile file;
    file.path = path;
    const int noFollow = links == FileLinks::Refuse ? O_NOFOLLOW : 0;
    file.fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | noFollow));
    if (!file.fd.valid() && errno == ELOOP && noFollow != 0) {
        error = path + ": a symbolic link; put the file itself in its place";
        return std::nullopt;
    }
    if (!file.fd.valid() || fstat(file.fd.get(), &file.info) != 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return std::nullopt;
    }
    error = sOrdinaryProblem(file);
    if (error.empty() && secrecy == FileSecrecy::Secret)
        error = SecretModeProblem(file);
    if (!error.empty())
        return std::nullopt;
    return file;
}

std::string SecretModeProblem(const CheckedFile& file)
{
    if ((file.info.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) == 0)
        return {};
    return file.path + ": a secret file that group or others may read or write; run chmod 600 " + file.path;
}

bool ReadAll(const CheckedFile& file, size_t maxBytes, std::string& out, std::string& error)
{
    out.clear();
    char chunk[8192];
    for (;;) {
        const ssize_t got = ::read(file.fd.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = file.path + ": cannot read: " + std::strerror(errno);
            return false;
        }
        if (got == 0)
            return true;
        if (out.size() + static_cast<size_t>(got) > maxBytes) {
            error = file.path + ": larger than " + std::to_string(maxBytes) + " bytes";
            return false;
        }
        out.append(chunk, static_cast<size_t>(got));
    }
}

} // namespace qelhost
