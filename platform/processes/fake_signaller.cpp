// The fake signaller.
#include "platform/processes/fake_signaller.h"

#include <csignal>

namespace platform {

bool FakeSignaller::record(pid_t pid, int signal, bool delivered)
{
    calls.push_back({pid, signal, delivered, clock_ ? clock_->now() : std::chrono::nanoseconds(0)});
    return delivered;
}

bool FakeSignaller::probe(const ProcessHandle& process)
{
    const auto found = processes.find(process.pid());
    if (found == processes.end() || !found->second.running)
        return record(process.pid(), 0, false);
    Process& p = found->second;
    if (termed_[process.pid()] && !p.ignoresTerm) {
        if (p.probesAfterTerm == 0) {
            p.running = false;
            return record(process.pid(), 0, false);
        }
        --p.probesAfterTerm;
    }
    return record(process.pid(), 0, true);
}

bool FakeSignaller::terminate(const ProcessHandle& process)
{
    const auto found = processes.find(process.pid());
    const bool delivered = found != processes.end() && found->second.running && !found->second.refusesTerm;
    if (delivered)
        termed_[process.pid()] = true;
    return record(process.pid(), SIGTERM, delivered);
}

bool FakeSignaller::kill(const ProcessHandle& process)
{
    const auto found = processes.find(process.pid());
    const bool delivered = found != processes.end() && found->second.running;
    if (delivered)
        found->second.running = false;
    return record(process.pid(), SIGKILL, delivered);
}

std::vector<FakeSignaller::Call> FakeSignaller::signals() const
{
    std::vector<Call> sent;
    for (const Call& call : calls)
        if (call.signal != 0)
            sent.push_back(call);
    return sent;
}

size_t FakeSignaller::probeCount(pid_t pid) const
{
    size_t count = 0;
    for (const Call& call : calls)
        count += call.signal == 0 && call.pid == pid;
    return count;
}

} // namespace platform
