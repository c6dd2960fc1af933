// The own-process table and the short clock.
#include "platform/support/own_processes.h"

#include <algorithm>

namespace qeltest {

platform::KernelProcessList OwnProcessTable::kernelProcesses()
{
    auto list = real_.kernelProcesses();
    std::erase_if(list.entries, [this](const auto& p) { return !own_.contains(p.pid); });
    return list;
}

std::vector<platform::LaunchedApplication> OwnProcessTable::launchedApplications()
{
    auto applications = real_.launchedApplications();
    std::erase_if(applications, [this](const auto& a) { return !own_.contains(a.pid); });
    return applications;
}

void ShortClock::sleep(std::chrono::duration<double> duration)
{
    sleeps.push_back(duration);
    real_.sleep(duration / 100);
}

} // namespace qeltest
