// The fake process table.
#include "platform/processes/fake_process_table.h"

#include <algorithm>

namespace platform {

void FakeProcessTable::addProcess(pid_t pid, const std::string& name, uid_t uid, const std::string& path)
{
    addKernelProcess(pid, name.substr(0, 15), uid);
    addLaunchedApplication(pid, name, path.empty() ? "/Applications/" + name + ".app" : path);
}

void FakeProcessTable::addKernelProcess(pid_t pid, const std::string& command, uid_t uid)
{
    kernel.push_back({pid, command, uid, ProcessHandle::idOnly(pid)});
}

void FakeProcessTable::addLaunchedApplication(pid_t pid, const std::string& name, const std::string& path)
{
    launched.push_back({name, pid, path, ProcessHandle::idOnly(pid)});
}

void FakeProcessTable::removeProcess(pid_t pid)
{
    std::erase_if(kernel, [pid](const KernelProcess& p) { return p.pid == pid; });
    std::erase_if(launched, [pid](const LaunchedApplication& a) { return a.pid == pid; });
}

KernelProcessList FakeProcessTable::kernelProcesses()
{
    if (failure != ProcessTableFailure::none)
        return {{}, failure};
    return {kernel, ProcessTableFailure::none};
}

std::vector<LaunchedApplication> FakeProcessTable::launchedApplications()
{
    return launched;
}

std::optional<std::string> FakeProcessTable::userName(uid_t uid)
{
    const auto found = users.find(uid);
    if (found == users.end())
        return std::nullopt;
    return found->second;
}

} // namespace platform
