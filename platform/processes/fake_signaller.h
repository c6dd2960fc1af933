// A signaller over processes that a test describes: each answers probes and
// signals as told, and every call is recorded with the fake clock's time.
#pragma once

#include "platform/processes/clock.h"
#include "platform/processes/signaller.h"

#include <chrono>
#include <map>
#include <vector>

namespace platform {

class FakeSignaller final : public Signaller {
public:
    struct Process {
        bool running = true;
        bool refusesTerm = false; // SIGTERM not delivered (another user's process)
        bool ignoresTerm = false; // delivered, and the process goes on
        int probesAfterTerm = 0;  // probes it survives after a delivered SIGTERM
    };
    struct Call {
        pid_t pid;
        int signal; // 0 for a probe
        bool delivered;
        std::chrono::nanoseconds at;
    };

    explicit FakeSignaller(const Clock* clock = nullptr) : clock_(clock) {}

    bool probe(const ProcessHandle& process) override;
    bool terminate(const ProcessHandle& process) override;
    bool kill(const ProcessHandle& process) override;

    // The signals sent (probes left out), in order.
    std::vector<Call> signals() const;
    // The probes of one process.
    size_t probeCount(pid_t pid) const;

    std::map<pid_t, Process> processes;
    std::vector<Call> calls;

private:
    bool record(pid_t pid, int signal, bool delivered);

    const Clock* clock_;
    std::map<pid_t, bool> termed_;
};

} // namespace platform
