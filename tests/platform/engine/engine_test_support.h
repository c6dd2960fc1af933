// What the engine tests share: a temporary folder whose private subfolder is
// the user's socket folder for the test, the fake engine in the test process
// or as a process, bounded waits, and processes the test starts with their
// own arguments and environment and ends itself.
#pragma once

#include "platform/engine/engine_directory.h"
#include "platform/engine/engine_names.h"
#include "programs/engine/call_record.h"
#include "programs/engine/fake_engine.h"
#include "platform/support/helper_processes.h"
#include "platform/support/test_tools.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace enginetest {

// Sets (or with none, unsets) an environment variable for a scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

void makeFolder(const std::string& path, mode_t mode);
void writeFile(const std::string& path, const std::string& content);

std::string controlName();
std::string diskName();

// A plain blocking connection to a socket path, without any check; empty
// when connecting fails.
platform::UniqueFd rawConnect(const std::string& path);

// Waits until `done` holds, polling every 10 ms up to `limit`.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10));
// Waits (bounded) for the pid file the fake engine writes once it serves.
std::optional<pid_t> waitForPidFile(const std::string& pidFile);

// A process started by the test; ended (SIGTERM, then SIGKILL) and reaped
// by its pid when the test has not done so, and killed by the kernel when
// the test process dies first.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // SIGTERM and a bounded wait; the wait status, or -1.
    int terminate(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // True once it has exited (it is reaped then).
    bool exited();

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// A test with its own socket folder ($XDG_RUNTIME_DIR, mode 0700) and a
// fake engine, in the test process or as a process of its own, that records
// to record().
class EngineTest : public ::testing::Test {
protected:
    EngineTest();
    void TearDown() override;

    // Starts the fake engine with a script (fails the test when it cannot).
    void startEngine(const std::string& script);
    // The same as a process named "QEL Engine" (a copy of `program`, the
    // qel-fake-engine, in the test's folder), as the front ends find it.
    void startEngineProcess(const std::string& program, const std::string& script);
    // Ends either; a process is ended by its pid and reaped.
    void stopEngine();
    platform::EngineControlProxy control();
    platform::DiskEngineProxy disk();
    std::vector<qeltest::RecordedCall> recorded() const;
    std::string record() const { return folder_.file("record"); }

    qeltest::TempFolder folder_;
    std::string runtime_;
    ScopedEnvironment runtimeVariable_;
    std::unique_ptr<qeltest::FakeEngine> engine_;
    std::unique_ptr<ChildProcess> engineProcess_;
};

} // namespace enginetest
