// Loopback TCP for qelhost's tests: free ports, connected socket pairs and a
// small line client for the debug console. Everything stays on 127.0.0.1
// and every wait is bounded.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "qelhost/unique_fd.h"

namespace qelhosttest {

using qelhost::UniqueFd;
using namespace std::chrono_literals;

// A port that was free a moment ago (bound to 127.0.0.1:0, then closed).
int FreePort();

// A listening socket on 127.0.0.1:port.
UniqueFd ListenOn(int port);

// Both ends of one TCP connection over 127.0.0.1.
struct SocketPair {
    UniqueFd near; // the end the code under test uses
    UniqueFd far;  // the peer's end
};
SocketPair ConnectedPair();

// A client connection to 127.0.0.1:port, or an invalid one.
UniqueFd ConnectTo(int port);

// Sends all of `bytes` (blocking).
bool SendAll(int fd, std::string_view bytes);
// Reads until `marker` was received, the peer closed, or `limit` passed;
// returns what was received.
std::string ReceiveUntil(int fd, std::string_view marker, std::chrono::milliseconds limit);
// Whether the peer closes within `limit` (bytes before the close are read
// and dropped).
bool ClosedWithin(int fd, std::chrono::milliseconds limit);

} // namespace qelhosttest
