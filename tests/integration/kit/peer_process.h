// A process a test starts: openssl s_server or s_client, a Python peer,
// qelhost. It runs in a process group of its own (posix_spawn), with its
// standard output and error in a file of the test's folder and its standard
// input a pipe the kit holds open (openssl s_server ends at the end of its
// input; so a peer also ends when the test process dies). Readiness is
// polled: a TCP connect every 50 ms, or, for a peer that must not see an
// extra connection, a text in its output; a peer that exits or does not get
// ready in time fails the wait with its output. stop(), also run by the
// destructor, sends SIGTERM to the group (the leader's id), waits at most
// 5 s, sends SIGKILL to the same group and reaps the leader. The kit signals
// only the processes it started, by their ids.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "qelhost/unique_fd.h"

namespace qelkit {

using namespace std::chrono_literals;

class PeerProcess {
public:
    // Starts argv (argv[0] looked up on PATH unless it holds a '/') with its
    // output in `outputFile`. started() says whether that worked.
    PeerProcess(std::vector<std::string> argv, std::string outputFile);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; } // also its process group's id
    std::string output() const;

    // Until 127.0.0.1:port accepts a connection.
    ::testing::AssertionResult waitForPort(int port, std::chrono::milliseconds limit = 10s) const;
    // Until its output holds `text`.
    ::testing::AssertionResult waitForOutput(std::string_view text,
                                             std::chrono::milliseconds limit = 10s) const;

    bool sendInput(std::string_view text);
    void closeInput() { input_.reset(); }
    // To the leader only (a test of the peer's own signal handling).
    void signal(int number) const;
    // Waits (bounded) for the leader's end, ends what is left of its group
    // and reaps it: the exit status, or -1 (still running, or ended by a
    // signal).
    int waitExit(std::chrono::milliseconds limit);
    // SIGTERM to the group, at most 5 s, SIGKILL to the group, reaped.
    void stop();
    // The leader's threads now.
    int threadCount() const;

private:
    // Whether the leader has ended (left unreaped, so its id stays its own).
    bool ended() const;
    bool endedWithin(std::chrono::milliseconds limit) const;
    // Kills what is left of the group and reaps the leader: its wait status.
    int reap();
    ::testing::AssertionResult notReady(const std::string& why) const;

    std::string name_;
    std::string outputFile_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    qelhost::UniqueFd input_;
};

} // namespace qelkit
