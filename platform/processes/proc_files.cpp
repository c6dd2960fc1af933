// Bounded readers of /proc/<pid>/{stat,comm,status,exe,cmdline}.
#include "platform/processes/proc_files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace platform::proc {
namespace {

std::string procPath(pid_t pid, const char* file)
{
    return "/proc/" + std::to_string(pid) + "/" + file;
}

} // namespace

std::optional<std::string> readFile(const std::string& path, size_t limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char chunk[4096];
    bool failed = false;
    while (text.size() < limit) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0)
            break;
        text.append(chunk, std::min(static_cast<size_t>(got), limit - text.size()));
    }
    ::close(fd);
    if (failed)
        return std::nullopt;
    return text;
}

std::optional<char> stateOf(pid_t pid)
{
    const auto stat = readFile(procPath(pid, "stat"), 4096);
    if (!stat)
        return std::nullopt;
    const size_t close = stat->rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    const size_t state = stat->find_first_not_of(' ', close + 1);
    if (state == std::string::npos)
        return std::nullopt;
    return (*stat)[state];
}

std::optional<std::string> commandOf(pid_t pid)
{
    auto comm = readFile(procPath(pid, "comm"), 256);
    if (!comm)
        return std::nullopt;
    if (!comm->empty() && comm->back() == '\n')
        comm->pop_back();
    return comm;
}

std::optional<uid_t> realUidOf(pid_t pid)
{
    const auto status = readFile(procPath(pid, "status"), 64 * 1024);
    if (!status)
        return std::nullopt;
    const size_t line = status->find("\nUid:");
    if (line == std::string::npos)
        return std::nullopt;
    const char* digits = status->c_str() + line + 5;
    while (*digits == '\t' || *digits == ' ')
        ++digits;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(digits, &end, 10);
    if (end == digits || errno != 0 || value > UINT_MAX)
        return std::nullopt;
    return static_cast<uid_t>(value);
}

std::optional<std::string> executableOf(pid_t pid)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(procPath(pid, "exe").c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target)
        return std::nullopt;
    std::string path(target, static_cast<size_t>(length));
    static constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted))
        path.resize(path.size() - deleted.size());
    return path;
}

std::optional<std::string> firstArgumentOf(pid_t pid)
{
    const auto cmdline = readFile(procPath(pid, "cmdline"), PATH_MAX + 1);
    if (!cmdline)
        return std::nullopt;
    std::string first = cmdline->substr(0, cmdline->find('\0'));
    if (first.empty())
        return std::nullopt;
    return first;
}

std::string fileNameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

pid_t pidOfEntry(const char* name)
{
    long value = 0;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        value = value * 10 + (*p - '0');
        if (value > 0x7fffffffL)
            return 0;
    }
    return static_cast<pid_t>(value);
}

} // namespace platform::proc
