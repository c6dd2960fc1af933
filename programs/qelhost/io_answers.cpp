// Read, write and select over the connection's channels, plain or TLS alike.
// A broken connection
// is always answered with a code of the network class (-11086, -11989,
// -11990, or count 0), never with the OS error's own code.
#include "qelhost/io_answers.h"

#include <algorithm>
#include <poll.h>

#include "qelhost/connection_slots.h"
#include "qelhost/side_wait.h"

namespace qelhost {
namespace {

constexpr QELError kReadFailed = kQELError_ReadFailed;   // -11990
constexpr QELError kWriteFailed = kQELError_WriteFailed; // -11989

SteadyClock::time_point sDeadline(const Connection& connection)
{
    return SteadyClock::now() + connection.settings().ioTimeout;
}

// io-timeout, or stress-io-timeout for a client read while the host is
// under stress (the shorter of the two: stress never lengthens a wait).
std::chrono::milliseconds sReadTimeout(const Connection& connection, Side side)
{
    const ConnectionSettings& settings = connection.settings();
    if (side == Side::Client && settings.slots != nullptr && settings.slots->stressed())
        return std::min(settings.ioTimeout, settings.stressIoTimeout);
    return settings.ioTimeout;
}

SteadyClock::time_point sReadDeadline(Connection& connection, Side side)
{
    const ConnectionSettings& settings = connection.settings();
    const auto timeout = sReadTimeout(connection, side);
    if (!settings.recordDeadlines)
        return SteadyClock::now() + timeout;
    return connection.record(side).deadline(timeout, settings.minDataRate);
}

QELError sSetCount(QELProxyEvent& event, size_t count)
{
    return QELProxyReadEventSetBufferSize(&event, static_cast<u32>(count));
}

// Waits as the channel asked; false when the write or read cannot go on.
WaitOutcome sWaitAsAsked(Connection& connection, Side side, IoStatus wanted,
                         SteadyClock::time_point deadline)
{
    return WaitOnSide(connection, side, wanted == IoStatus::WantWrite ? POLLOUT : POLLIN,
                      deadline);
}

} // namespace

QELError WriteToSide(Connection& connection, Side side, std::span<const u8> bytes)
{
    std::span<const u8> rest = bytes;
    auto deadline = sDeadline(connection);
    if (!bytes.empty())
        connection.record(side).noteWrite();
    while (!rest.empty()) {
        Channel* channel = connection.channel(side);
        const IoResult result = channel->send(rest);
        if (result.status == IoStatus::Done) {
            rest = rest.subspan(result.count);
            deadline = sDeadline(connection); // io-timeout bounds a stall, not a long write
            continue;
        }
        if (result.status != IoStatus::WantRead && result.status != IoStatus::WantWrite) {
            connection.log(LogLevel::Debug, "write failed: %s",
                           channel->describeFailure(result).c_str());
            return kWriteFailed;
        }
        if (sWaitAsAsked(connection, side, result.status, deadline) != WaitOutcome::Ready) {
            connection.log(LogLevel::Debug, "write stopped or timed out");
            return kWriteFailed;
        }
    }
    return kQELError_NoErr;
}

QELError AnswerRead(Connection& connection, QELProxyEvent& event)
{
    QELProxyReadEvent& read = event.data.read;
    const u8 direction = read.direction;
    if ((direction != kQELProxyDirection_FromClient && direction != kQELProxyDirection_FromServer) ||
        read.buffer == nullptr || read.capacity == 0)
        return kQELError_BadParameters;
    const Side side = direction == kQELProxyDirection_FromClient ? Side::Client : Side::Server;
    const auto deadline = sReadDeadline(connection, side);
    for (;;) {
        Channel* channel = connection.channel(side);
        if (channel == nullptr)
            return sSetCount(event, 0); // a server that could not be reached
        const IoResult result = channel->receive({read.buffer, read.capacity});
        if (result.status == IoStatus::Done || result.status == IoStatus::Closed) {
            connection.record(side).noteRead(result.count);
            return sSetCount(event, result.count);
        }
        if (result.status == IoStatus::Failed) {
            connection.log(LogLevel::Debug, "read failed: %s",
                           channel->describeFailure(result).c_str());
            return kReadFailed;
        }
        const WaitOutcome waited = sWaitAsAsked(connection, side, result.status, deadline);
        if (waited == WaitOutcome::Stopped)
            return sSetCount(event, 0);
        if (waited == WaitOutcome::TimedOut) {
            connection.log(LogLevel::Debug, "read timed out");
            return kQELError_WaitTimedOut;
        }
    }
}

QELError AnswerWrite(Connection& connection, QELProxyEvent& event)
{
    const QELProxyWriteEvent& write = event.data.write;
    const u8 direction = write.direction;
    if ((direction != kQELProxyDirection_ToClient && direction != kQELProxyDirection_ToServer) ||
        (write.bufferCount > 0 && write.buffers == nullptr))
        return kQELError_BadParameters;
    const Side side = direction == kQELProxyDirection_ToClient ? Side::Client : Side::Server;
    if (connection.channel(side) == nullptr)
        return kQELError_NotConnected;
    for (u32 i = 0; i < write.bufferCount; ++i) {
        const QELProxyWriteBuffer& buffer = write.buffers[i];
        if (buffer.data == nullptr && buffer.length > 0)
            return kQELError_BadParameters;
        if (const QELError err = WriteToSide(connection, side, {buffer.data, buffer.length}))
            return err;
    }
    return kQELError_NoErr;
}

QELError AnswerSelect(Connection& connection, QELProxyEvent& event)
{
    QELProxySelectEvent& select = event.data.select;
    const u8 direction = select.direction;
    if (direction > kQELProxyDirection_ToServer)
        return kQELError_BadParameters;
    const bool client = direction == 0 || direction == kQELProxyDirection_FromClient ||
                        direction == kQELProxyDirection_ToClient;
    const bool server = direction == 0 || !client;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(select.timeout);
    const Readable readable = WaitReadable(connection, client, server, deadline);
    select.clientReadable = readable.client ? 1 : 0;
    select.serverReadable = readable.server ? 1 : 0;
    return kQELError_NoErr;
}

bool IsNetworkError(QELError code)
{
    return (code >= kQELError_NetworkFirst && code <= kQELError_NetworkLast) ||
           code == kQELError_Network1 || code == kQELError_Network2 ||
           code == kQELError_NotConnected || code == kQELError_WriteFailed ||
           code == kQELError_ReadFailed;
}

} // namespace qelhost
