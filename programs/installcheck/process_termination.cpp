// CVaroInstaller: ending processes one by one and in a fixed order.
#include "programs/installcheck/varo_installer.h"

#include <chrono>

namespace {

constexpr int kWaitRounds = 10;
constexpr std::chrono::duration<double> kWaitAfterTerm{2.0};
constexpr std::chrono::duration<double> kWaitAfterRefusal{1.0};

} // namespace

void CVaroInstaller::killProcess(const ProcessRecord& process)
{
    platform::Signaller& signals = services_.signaller;
    // Gone since the search (or a zombie): nothing to do.
    if (!signals.probe(process.handle))
        return;
    if (signals.terminate(process.handle)) {
        for (int round = 0; round < kWaitRounds; ++round) {
            if (!signals.probe(process.handle))
                return;
            services_.clock.sleep(kWaitAfterTerm);
        }
        signals.kill(process.handle);
        return;
    }
    // Not ours to signal: wait a while in case it ends, send nothing more.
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
