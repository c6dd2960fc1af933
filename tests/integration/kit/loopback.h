// Loopback TCP for tests: free ports, listening and connected sockets,
// connected pairs, and bounded sends, receives and accepts. Everything stays
// on 127.0.0.1 and every wait is bounded.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "qelhost/unique_fd.h"

namespace qelkit {

using qelhost::UniqueFd;
using namespace std::chrono_literals;

// A port that was free a moment ago (bound to 127.0.0.1:0, read, closed).
int FreePort();

// An address of 127.0.0.0/8 other than 127.0.0.1, picked at random, on
// which `port` was free a moment ago (so that peers that must listen on a
// fixed port stay apart when tests run at once); empty when none was found.
std::string OwnLoopbackAddress(int port);

// A listening socket on 127.0.0.1:port; with port 0 an ephemeral port,
// which `chosen` receives.
UniqueFd ListenOn(int port, int* chosen = nullptr);

// The next connection on `listener` (non-blocking, close-on-exec), or an
// invalid one when none came within `limit`.
UniqueFd AcceptWithin(int listener, std::chrono::milliseconds limit);

// Both ends of one TCP connection over 127.0.0.1.
struct SocketPair {
    UniqueFd near; // the end the code under test uses (non-blocking)
    UniqueFd far;  // the peer's end
};
SocketPair ConnectedPair();

// A client connection to 127.0.0.1:port (blocking), or an invalid one.
UniqueFd ConnectTo(int port);
// The same to another loopback address (IPv4 text).
UniqueFd ConnectTo(const std::string& address, int port);

// Sends all of `bytes` (blocking).
bool SendAll(int fd, std::string_view bytes);
// Reads until `marker` was received, the peer closed, or `limit` passed;
// returns what was received.
std::string ReceiveUntil(int fd, std::string_view marker, std::chrono::milliseconds limit);
// Whether the peer closes within `limit` (bytes before the close are read
// and dropped).
bool ClosedWithin(int fd, std::chrono::milliseconds limit);

} // namespace qelkit
