// Helper processes that a test starts itself: copies of the sleeper under
// watched names in a folder of the test's own, started (also as "nobody"
// through setpriv) and ended and reaped only by the test, through pidfds.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qeltest {

// A fresh folder under TMPDIR (mode 0755, so another user may run what it
// holds), removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    // The same inside `parent` (for a file system that TMPDIR's may lack).
    explicit TempFolder(const std::string& parent);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // A copy of the sleeper named `name` in this folder (mode 0755).
    std::string copySleeper(const std::string& name) const;

private:
    std::string path_;
};

// The sleeper program built beside the tests.
const std::string& sleeperPath();
// Copies a file with the given mode.
void copyFile(const std::string& from, const std::string& to, mode_t mode);

struct HelperOptions {
    bool ignoreTerm = false;
    std::string signalsFile; // where caught signals are recorded
    long exitAfterMs = 0;    // 0: the sleeper's own limit
    bool asNobody = false;   // through setpriv (needs root)

    HelperOptions& ignoringTerm() { ignoreTerm = true; return *this; }
    HelperOptions& recordingTo(std::string file) { signalsFile = std::move(file); return *this; }
    HelperOptions& exitingAfter(long ms) { exitAfterMs = ms; return *this; }
    HelperOptions& runAsNobody() { asNobody = true; return *this; }
};

class HelperProcess {
public:
    // Starts the program and waits until its signal handlers are in place.
    HelperProcess(const std::string& program, const HelperOptions& options = {});
    // Kills it through its pidfd when still unreaped, and reaps it.
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    // Waits (bounded) until it has exited, leaving it unreaped.
    bool waitExitedUnreaped(std::chrono::milliseconds limit);
    // Waits (bounded) for its end and reaps it; the wait status, or -1.
    int reap(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool reaped_ = false;
};

struct SignalRecord {
    int signal;
    double at; // CLOCK_MONOTONIC seconds
};
std::vector<SignalRecord> readSignals(const std::string& file);

} // namespace qeltest
