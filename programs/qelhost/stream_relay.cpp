// Byte-for-byte relay over the connection's two sides.
#include "qelhost/stream_relay.h"

#include "qelhost/io_answers.h"
#include "qelhost/side_wait.h"

namespace qelhost {
namespace {

constexpr size_t kChunk = 16384;

// Moves what `from` has now to the other side; false when the relay ends.
bool sMove(Connection& connection, Side from, RelayCounts& counts)
{
    u8 buffer[kChunk];
    Channel* channel = connection.channel(from);
    if (channel == nullptr)
        return false;
    const IoResult result = channel->receive(buffer);
    if (result.status == IoStatus::WantRead || result.status == IoStatus::WantWrite)
        return true;
    if (result.status != IoStatus::Done)
        return false; // closed or failed
    const Side to = from == Side::Client ? Side::Server : Side::Client;
    if (WriteToSide(connection, to, {buffer, result.count}) != kQELError_NoErr)
        return false;
    (from == Side::Client ? counts.toServer : counts.toClient) += result.count;
    return true;
}

} // namespace

RelayCounts RelayUnchanged(Connection& connection)
{
    RelayCounts counts;
    for (;;) {
        const auto deadline = SteadyClock::now() + connection.settings().ioTimeout;
        const Readable readable = WaitReadable(connection, true, true, deadline);
        if (connection.stopping() || (!readable.client && !readable.server))
            return counts; // stopped, or idle for io-timeout
        if (readable.client && !sMove(connection, Side::Client, counts))
            return counts;
        if (readable.server && !sMove(connection, Side::Server, counts))
            return counts;
    }
}

} // namespace qelhost
