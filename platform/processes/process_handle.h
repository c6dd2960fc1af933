// A handle on one process (its pidfd): a signal sent through it reaches the
// process it was opened for, never a later one that got the same id.
#pragma once

#include <memory>
#include <sys/types.h>

namespace platform {

class ProcessHandle {
public:
    ProcessHandle() = default;

    // The handle of a running process; an empty one when it is gone.
    static ProcessHandle open(pid_t pid);
    // An id without a pidfd, for fakes that act on ids alone.
    static ProcessHandle idOnly(pid_t pid);

    pid_t pid() const { return pid_; }
    // The pidfd, or -1 when there is none; copies share one descriptor.
    int fd() const { return fd_ ? *fd_ : -1; }
    bool hasFd() const { return fd_ != nullptr; }
    // True when the process has exited (also while it is a zombie nobody
    // has reaped); false while it runs or when there is no pidfd.
    bool hasExited() const;

private:
    pid_t pid_ = 0;
    std::shared_ptr<const int> fd_;
};

} // namespace platform
