// The qelhost binary as the tests run it: a config written into the test's
// folder, the program started with posix_spawn and its log kept in a file,
// readiness read from the log (so no probe connection is made), and the end
// sent to its own process id only.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace qelhosttest {

// The qelhost binary of this build tree.
const std::string& HostBinary();

// Writes `text` to `path` with `mode`.
void WriteFile(const std::string& path, std::string_view text, mode_t mode);
std::string ReadFile(const std::string& path);

class HostProcess {
public:
    // Starts `qelhost --config CONFIG` with its standard error in `logFile`.
    HostProcess(const std::string& config, std::string logFile);
    // Kills and reaps it when it still runs.
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::string log() const;
    // Waits (bounded) until the log holds `text`.
    bool waitForLog(std::string_view text, std::chrono::milliseconds limit) const;
    void sendSignal(int signal) const;
    // Waits (bounded) for the end and reaps it: the exit status, or -1
    // (still running, or ended by a signal).
    int waitExit(std::chrono::milliseconds limit);
    // Threads the process has now.
    int threadCount() const;

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string logFile_;
};

} // namespace qelhosttest
