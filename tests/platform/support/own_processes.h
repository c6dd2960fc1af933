// Test doubles over the real platform: a process table that shows only the
// test's own processes (so that nothing else on the machine is ever ended),
// and a real clock whose sleeps are shortened.
#pragma once

#include "platform/processes/clock.h"
#include "platform/processes/process_table.h"

#include <set>

namespace qeltest {

class OwnProcessTable final : public platform::ProcessTable {
public:
    explicit OwnProcessTable(std::set<pid_t> own) : own_(std::move(own)) {}
    platform::KernelProcessList kernelProcesses() override;
    std::vector<platform::LaunchedApplication> launchedApplications() override;
    std::optional<std::string> userName(uid_t uid) override { return real_.userName(uid); }
    uid_t currentUserId() override { return real_.currentUserId(); }

private:
    platform::LinuxProcessTable real_;
    std::set<pid_t> own_;
};

// Sleeps a hundredth of what is asked and counts the requests.
class ShortClock final : public platform::Clock {
public:
    std::chrono::nanoseconds now() const override { return real_.now(); }
    void sleep(std::chrono::duration<double> duration) override;
    std::vector<std::chrono::duration<double>> sleeps;

private:
    platform::SystemClock real_;
};

} // namespace qeltest
