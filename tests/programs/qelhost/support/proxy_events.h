// Event records for calling qelhost's handler as the library would, and
// writes and reads through it for the tests that only need the bytes.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "QELproxy.h"
#include "qelhost/connection.h"

namespace qelhosttest {

inline QELProxyEvent Event(u32 type, QELProxyContextRef context = nullptr)
{
    QELProxyEvent event{};
    event.type = type;
    event.context = context;
    return event;
}

inline QELProxyEvent ReadEvent(u8 direction, u8* buffer, u32 capacity, u32 presetCount = 0)
{
    QELProxyEvent event = Event(kQELProxyEvent_Read);
    event.data.read = {direction, buffer, presetCount, capacity};
    return event;
}

inline QELProxyEvent WriteEvent(u8 direction, std::vector<QELProxyWriteBuffer>& buffers)
{
    QELProxyEvent event = Event(kQELProxyEvent_Write);
    event.data.write = {direction, static_cast<u32>(buffers.size()), buffers.data()};
    return event;
}

inline QELProxyEvent SelectEvent(u8 direction, u32 timeoutMs)
{
    QELProxyEvent event = Event(kQELProxyEvent_Select);
    event.data.select = {direction, timeoutMs, 9, 9};
    return event;
}

inline QELProxyEvent StartTLSEvent(u8 side)
{
    QELProxyEvent event = Event(kQELProxyEvent_StartTLS);
    event.data.startTLS.side = side;
    return event;
}

inline QELProxyEvent ServerConnectedEvent(u8 claim)
{
    QELProxyEvent event = Event(kQELProxyEvent_ServerConnected);
    event.data.serverConnected.serverIsGateway = claim;
    return event;
}

// One write event with `text` toward `direction` (2 or 4).
QELError WriteText(qelhost::Connection& connection, u8 direction, std::string_view text);

// Read events of `capacity` from `direction` (1 or 3) until `marker` came,
// a read ended the stream or failed, or `limit` passed.
std::string ReadText(qelhost::Connection& connection, u8 direction, std::string_view marker,
                     u32 capacity = 64,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

} // namespace qelhosttest
