// CVaroInstaller: ending processes one by one and in a fixed order.
#include "programs/installcheck/varo_installer.h"

#include <chrono>
#include <string>

namespace {

constexpr int kWaitRounds = 10;
constexpr std::chrono::duration<double> kWaitAfterTerm{2.0};
constexpr std::chrono::duration<double> kWaitAfterRefusal{1.0};

// Whole seconds of all the rounds of a wait, for the progress lines.
std::string secondsOfWait(std::chrono::duration<double> round)
{
    return std::to_string(static_cast<long>(round.count() * kWaitRounds)) + " s";
}

std::string nameAndPid(const ProcessRecord& process)
{
    return process.name + " (pid " + std::to_string(process.pid) + ")";
}

} // namespace

// The waits below can add up to 20 s a process: each step is logged, so a
// user sees progress rather than a hang.
void CVaroInstaller::killProcess(const ProcessRecord& process)
{
    platform::Signaller& signals = services_.signaller;
    // Gone since the search (or a zombie): nothing to do.
    if (!signals.probe(process.handle))
        return;
    const std::string who = nameAndPid(process);
    if (signals.terminate(process.handle)) {
        services_.log.write("Ending " + who + ": SIGTERM sent, waiting up to " + secondsOfWait(kWaitAfterTerm));
        for (int round = 0; round < kWaitRounds; ++round) {
            if (!signals.probe(process.handle))
                return;
            services_.clock.sleep(kWaitAfterTerm);
        }
        services_.log.write(who + " still runs " + secondsOfWait(kWaitAfterTerm) + " after SIGTERM: sending SIGKILL");
        signals.kill(process.handle);
        return;
    }
    // Not ours to signal: wait a while in case it ends, send nothing more.
    services_.log.write("Cannot signal " + who + ": waiting up to " + secondsOfWait(kWaitAfterRefusal) +
                        " for it to end");
    for (int round = 0; round < kWaitRounds; ++round) {
        if (!signals.probe(process.handle))
            return;
        services_.clock.sleep(kWaitAfterRefusal);
    }
}

void CVaroInstaller::terminateProcessesInOrder(const std::vector<std::string>& order)
{
    const std::vector<ProcessRecord> snapshot = targetedApplicationsInHitList(initialize().sAppNameHitList);
    for (const std::string& name : order)
        for (const ProcessRecord& process : snapshot)
            if (process.name == name)
                killProcess(process);
}
