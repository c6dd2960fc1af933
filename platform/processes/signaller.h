// Signals to one process, sent through its handle so that an id reused
// since the handle was opened is never signalled.
#pragma once

#include "platform/processes/process_handle.h"

namespace platform {

class Signaller {
public:
    virtual ~Signaller() = default;
    // True while the process runs and may be signalled by us.
    virtual bool probe(const ProcessHandle& process) = 0;
    // SIGTERM and SIGKILL; true when the signal was delivered.
    virtual bool terminate(const ProcessHandle& process) = 0;
    virtual bool kill(const ProcessHandle& process) = 0;
};

// pidfd_send_signal. A handle without a pidfd is gone: nothing is sent by id.
// An exited process counts as gone also while nobody has reaped it.
class PidfdSignaller final : public Signaller {
public:
    bool probe(const ProcessHandle& process) override;
    bool terminate(const ProcessHandle& process) override;
    bool kill(const ProcessHandle& process) override;
};

} // namespace platform
