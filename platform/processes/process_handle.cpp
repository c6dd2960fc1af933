// Process handles over pidfd_open and poll.
#include "platform/processes/process_handle.h"

#include <poll.h>
#include "platform/processes/pidfd.h"
#include <unistd.h>

namespace platform {

ProcessHandle ProcessHandle::open(pid_t pid)
{
    ProcessHandle handle;
    if (pid <= 0)
        return handle;
    const int fd = pidfd_open(pid, 0);
    if (fd < 0)
        return handle;
    handle.pid_ = pid;
    handle.fd_ = std::shared_ptr<const int>(new int(fd), [](const int* p) {
        ::close(*p);
        delete p;
    });
    return handle;
}

ProcessHandle ProcessHandle::idOnly(pid_t pid)
{
    ProcessHandle handle;
    handle.pid_ = pid;
    return handle;
}

bool ProcessHandle::hasExited() const
{
    if (!fd_)
        return false;
    pollfd entry{*fd_, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

} // namespace platform
