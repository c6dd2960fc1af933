// The process table read from /proc, with a pidfd opened for each entry.
#include "platform/processes/proc_files.h"
#include "platform/processes/process_table.h"

#include <cerrno>
#include <dirent.h>
#include <memory>
#include <new>
#include <pwd.h>
#include <unistd.h>

namespace platform {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Calls visit(pid) for each process directory of /proc. False when /proc
// cannot be opened (`opened` false) or reading it failed.
template <typename Visit> bool forEachPid(bool& opened, Visit visit)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir("/proc"));
    opened = dir != nullptr;
    if (!dir)
        return false;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry)
            return errno == 0;
        if (const pid_t pid = proc::pidOfEntry(entry->d_name))
            visit(pid);
    }
}

// A handle on a process that runs something: not a zombie, not gone.
ProcessHandle openLiving(pid_t pid)
{
    ProcessHandle handle = ProcessHandle::open(pid);
    if (!handle.hasFd())
        return handle;
    const auto state = proc::stateOf(pid);
    if (!state || *state == 'Z' || *state == 'X')
        return {};
    return handle;
}

// The files were read after the pidfd was opened: when the process has not
// exited meanwhile, they were its own and not those of a reused id.
bool stillRunning(const ProcessHandle& handle)
{
    return !handle.hasExited();
}

} // namespace

KernelProcessList LinuxProcessTable::kernelProcesses()
{
    KernelProcessList list;
    bool opened = false;
    try {
        const bool complete = forEachPid(opened, [&](pid_t pid) {
            ProcessHandle handle = openLiving(pid);
            if (!handle.hasFd())
                return;
            auto command = proc::commandOf(pid);
            const auto uid = proc::realUidOf(pid);
            if (!command || !uid || !stillRunning(handle))
                return;
            list.entries.push_back({pid, std::move(*command), *uid, std::move(handle)});
        });
        if (!complete) {
            list.entries.clear();
            list.failure = opened ? ProcessTableFailure::read : ProcessTableFailure::listingSize;
        }
    } catch (const std::bad_alloc&) {
        list.entries.clear();
        list.entries.shrink_to_fit();
        list.failure = ProcessTableFailure::allocate;
    }
    return list;
}

std::vector<LaunchedApplication> LinuxProcessTable::launchedApplications()
{
    std::vector<LaunchedApplication> applications;
    bool opened = false;
    forEachPid(opened, [&](pid_t pid) {
        ProcessHandle handle = openLiving(pid);
        if (!handle.hasFd())
            return;
        std::string path;
        std::string name;
        if (auto exe = proc::executableOf(pid)) {
            path = std::move(*exe);
            name = proc::fileNameOf(path);
        } else if (auto first = proc::firstArgumentOf(pid)) {
            name = proc::fileNameOf(*first);
        }
        if (name.empty() || !stillRunning(handle))
            return;
        applications.push_back({std::move(name), pid, std::move(path), std::move(handle)});
    });
    return applications;
}

std::optional<std::string> LinuxProcessTable::userName(uid_t uid)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < 1024 * 1024) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !found || !found->pw_name)
            return std::nullopt;
        return std::string(found->pw_name);
    }
}

uid_t LinuxProcessTable::currentUserId()
{
    return ::getuid();
}

} // namespace platform
