// Waiting on a connection's sockets in slices of at most one second, so that
// a stop is noticed and, while the server side is waited for, the context's
// idle work runs when it is due.
#pragma once

#include <chrono>

#include "qelhost/connection.h"

namespace qelhost {

using SteadyClock = std::chrono::steady_clock;

enum class WaitOutcome { Ready, TimedOut, Stopped };

// Until `side`'s socket is ready for `events` (POLLIN or POLLOUT).
WaitOutcome WaitOnSide(Connection& connection, Side side, short events,
                       SteadyClock::time_point deadline);
// The same for a socket that is not a side yet (a connect in progress).
WaitOutcome WaitOnSocket(Connection& connection, int fd, short events,
                         SteadyClock::time_point deadline);

struct Readable {
    bool client = false;
    bool server = false;
};

// Until one of the asked sides has input (a closed server side counts as
// readable: a read then reports the close) or `deadline`. Bytes held inside
// a TLS channel count; TLS records that carry nothing for a read (session
// tickets) do not.
Readable WaitReadable(Connection& connection, bool client, bool server,
                      SteadyClock::time_point deadline);

} // namespace qelhost
