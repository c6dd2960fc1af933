// poll() in slices, with the stop flag and idle work between them.
#include "qelhost/side_wait.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>

namespace qelhost {
namespace {

constexpr auto kSlice = std::chrono::milliseconds(1000);
constexpr short kInputEvents = POLLIN | POLLRDHUP | POLLHUP | POLLERR;

int sSliceMs(SteadyClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - SteadyClock::now());
    return static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), kSlice).count());
}

// A side's input that needs no poll: bytes held in its channel, or a closed
// server side.
bool sHeldInput(Connection& connection, Side side)
{
    Channel* channel = connection.channel(side);
    return channel == nullptr || channel->holdsInput();
}

// Whether what arrived on a side that polled readable is something a read
// returns.
bool sSettled(Connection& connection, Side side)
{
    return connection.channel(side)->settleInput();
}

// Polls `fd` in slices; `idle`: the connection's idle work runs between them.
WaitOutcome sWait(Connection& connection, int fd, short events, SteadyClock::time_point deadline,
                  bool idle)
{
    for (bool first = true;; first = false) {
        if (connection.stopping())
            return WaitOutcome::Stopped;
        if (idle)
            connection.runIdleIfDue(first);
        const int slice = sSliceMs(deadline);
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, slice);
        if (ready > 0)
            return WaitOutcome::Ready;
        if (ready < 0 && errno != EINTR)
            return WaitOutcome::Ready; // the next call on the socket reports it
        if (slice == 0 && ready == 0)
            return WaitOutcome::TimedOut;
    }
}

} // namespace

WaitOutcome WaitOnSide(Connection& connection, Side side, short events,
                       SteadyClock::time_point deadline)
{
    Channel* channel = connection.channel(side);
    if (channel == nullptr)
        return WaitOutcome::Stopped;
    return sWait(connection, channel->fd(), events, deadline, side == Side::Server);
}

WaitOutcome WaitOnSocket(Connection& connection, int fd, short events,
                         SteadyClock::time_point deadline)
{
    return sWait(connection, fd, events, deadline, false);
}

Readable WaitReadable(Connection& connection, bool client, bool server,
                      SteadyClock::time_point deadline)
{
    Readable readable;
    for (bool first = true;; first = false) {
        readable.client = client && sHeldInput(connection, Side::Client);
        readable.server = server && sHeldInput(connection, Side::Server);
        if (readable.client || readable.server || connection.stopping())
            return readable;
        if (server)
            connection.runIdleIfDue(first);
        pollfd entries[2];
        nfds_t count = 0;
        if (client)
            entries[count++] = {connection.channel(Side::Client)->fd(), kInputEvents, 0};
        if (server)
            entries[count++] = {connection.channel(Side::Server)->fd(), kInputEvents, 0};
        const int slice = sSliceMs(deadline);
        const int ready = ::poll(entries, count, slice);
        if (ready > 0) {
            nfds_t at = 0;
            readable.client = client && entries[at++].revents != 0 && sSettled(connection, Side::Client);
            readable.server = server && entries[at].revents != 0 && sSettled(connection, Side::Server);
            if (readable.client || readable.server)
                return readable;
            continue; // only TLS records of no use to a read arrived
        }
        if ((ready == 0 && slice == 0) || (ready < 0 && errno != EINTR))
            return readable;
    }
}

} // namespace qelhost
