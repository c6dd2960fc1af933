// A process table whose entries a test sets; handles carry ids only.
#pragma once

#include "platform/processes/process_table.h"

#include <map>

namespace platform {

class FakeProcessTable final : public ProcessTable {
public:
    // A process seen by the kernel (command cut to 15 characters as Linux
    // does) and among the launched applications under `name` at `path`.
    void addProcess(pid_t pid, const std::string& name, uid_t uid, const std::string& path = {});
    void addKernelProcess(pid_t pid, const std::string& command, uid_t uid);
    void addLaunchedApplication(pid_t pid, const std::string& name, const std::string& path);
    // Takes the process out of both lists (it has ended).
    void removeProcess(pid_t pid);

    KernelProcessList kernelProcesses() override;
    std::vector<LaunchedApplication> launchedApplications() override;
    std::optional<std::string> userName(uid_t uid) override;
    uid_t currentUserId() override { return ownUid; }

    uid_t ownUid = 501;
    std::map<uid_t, std::string> users;
    ProcessTableFailure failure = ProcessTableFailure::none;
    std::vector<KernelProcess> kernel;
    std::vector<LaunchedApplication> launched;
};

} // namespace platform
