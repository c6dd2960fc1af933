// A TCP relay a test puts between two peers (a peer connection between two
// qelhost processes): it listens on 127.0.0.1 at a free port, joins each
// connection it takes, one at a time, to a fixed target, and records the
// bytes of both directions of all of them. Its thread is stopped and joined
// by the destructor; every wait is bounded by the relay's idle limit.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "qelhost/unique_fd.h"

namespace qelkit {

using namespace std::chrono_literals;

class RecordingRelay {
public:
    // To 127.0.0.1:targetPort; a connection ends when a side closes or
    // nothing moves for `idle`.
    explicit RecordingRelay(int targetPort, std::chrono::milliseconds idle = 15s);
    ~RecordingRelay();
    RecordingRelay(const RecordingRelay&) = delete;
    RecordingRelay& operator=(const RecordingRelay&) = delete;

    int port() const { return port_; }
    // What the connecting side sent toward the target, and what came back.
    std::string forward() const;
    std::string backward() const;
    // Connections taken and joined so far.
    int connections() const { return connections_.load(); }

private:
    void run();
    void relay(int near, int far);

    const int targetPort_;
    const std::chrono::milliseconds idle_;
    qelhost::UniqueFd listener_;
    qelhost::UniqueFd stopRead_;
    qelhost::UniqueFd stopWrite_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::string forward_;
    std::string backward_;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

} // namespace qelkit
