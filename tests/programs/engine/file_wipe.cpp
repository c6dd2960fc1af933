// Wiping files and folders through descriptors: every step works relative
// to an open folder, with lstat-style checks and O_NOFOLLOW, so a link is
// never followed and a name swapped underneath is never overwritten.
#include "programs/engine/file_wipe.h"

#include "platform/engine/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qeltest {
namespace {

using platform::UniqueFd;

constexpr size_t kChunk = 64 * 1024;

bool randomBytes(unsigned char* out, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::getrandom(out, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string randomName(size_t length)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<unsigned char> bytes(length);
    randomBytes(bytes.data(), bytes.size());
    std::string name;
    for (const unsigned char byte : bytes)
        name += kLetters[byte % (sizeof kLetters - 1)];
    return name;
}

// Renames the item to a fresh random name of the same length; the name it
// has afterwards (its old one when no fresh name could be taken).
std::string renameToRandom(int folder, const std::string& name)
{
    for (int attempt = 0; attempt < 32; ++attempt) {
        const std::string fresh = randomName(name.size());
        if (fresh == name || fresh == "." || fresh == "..")
            continue;
        if (::renameat2(folder, name.c_str(), folder, fresh.c_str(), RENAME_NOREPLACE) == 0)
            return fresh;
        if (errno != EEXIST)
            break;
    }
    return name;
}

bool overwrite(int fd, off_t size)
{
    std::vector<unsigned char> noise(kChunk);
    for (off_t done = 0; done < size;) {
        const size_t part = static_cast<size_t>(std::min<off_t>(size - done, kChunk));
        if (!randomBytes(noise.data(), part))
            return false;
        const ssize_t n = ::pwrite(fd, noise.data(), part, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return ::fsync(fd) == 0;
}

bool wipeRegularFile(int folder, const std::string& name, const struct stat& seen)
{
    if (seen.st_nlink > 1)
        return ::unlinkat(folder, name.c_str(), 0) == 0;
    // O_NONBLOCK: should a FIFO take the name after the check, opening it
    // fails instead of waiting for a reader.
    const UniqueFd fd(::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!fd || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != seen.st_dev ||
        opened.st_ino != seen.st_ino)
        return false;
    if (!overwrite(fd.get(), opened.st_size))
        return false;
    const std::string renamed = renameToRandom(folder, name);
    ::fsync(folder);
    return ::unlinkat(folder, renamed.c_str(), 0) == 0;
}

// The names in an open folder, read through a descriptor of its own.
std::optional<std::vector<std::string>> namesIn(int folder)
{
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

bool wipeEntry(int folder, const std::string& name, dev_t device);

bool wipeFolder(int parent, const std::string& name, dev_t device)
{
    const UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    // A mount point opens as the root of the other file system.
    if (!folder || ::fstat(folder.get(), &opened) != 0 || opened.st_dev != device)
        return false;
    const auto names = namesIn(folder.get());
    if (!names)
        return false;
    bool everything = true;
    for (const std::string& item : *names)
        everything = wipeEntry(folder.get(), item, device) && everything;
    if (!everything)
        return false;
    const std::string renamed = renameToRandom(parent, name);
    ::fsync(parent);
    return ::unlinkat(parent, renamed.c_str(), AT_REMOVEDIR) == 0;
}

bool wipeEntry(int folder, const std::string& name, dev_t device)
{
    struct stat seen {};
    if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISREG(seen.st_mode))
        return wipeRegularFile(folder, name, seen);
    if (S_ISDIR(seen.st_mode))
        return seen.st_dev == device && wipeFolder(folder, name, device);
    // Links, FIFOs, sockets and devices lose their name and nothing else.
    return ::unlinkat(folder, name.c_str(), 0) == 0;
}

} // namespace

bool wipePath(const std::string& path)
{
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
        return false;
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    const std::string name = trimmed.substr(slash + 1);
    const std::string parentPath = slash == 0 ? "/" : trimmed.substr(0, slash);
    if (name.empty() || name == "." || name == "..")
        return false;
    // The folders of the path as given; the item itself is never followed.
    const UniqueFd parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent)
        return errno == ENOENT;
    struct stat seen {};
    if (::fstatat(parent.get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    return wipeEntry(parent.get(), name, seen.st_dev);
}

} // namespace qeltest
