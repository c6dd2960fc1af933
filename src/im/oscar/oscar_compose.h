// Commands the proxy composes itself: a small big-endian builder, request
// ids and message cookies from the connection's SDK random source (hosts
// run one thread per connection, so nothing here keeps state), and writing
// a composed FLAP to one side.
#pragma once

#include <string_view>
#include <vector>

#include "QELproxy.h"

struct QELProxyContext;

class OSCARFrameBuilder {
public:
    // A FLAP header on `channel`; the payload length is set by Finish.
    explicit OSCARFrameBuilder(u8 channel);
    OSCARFrameBuilder& U8(u8 value);
    OSCARFrameBuilder& U16(u16 value);
    OSCARFrameBuilder& U32(u32 value);
    OSCARFrameBuilder& Bytes(const void* bytes, size_t length);
    OSCARFrameBuilder& Text(std::string_view text) { return Bytes(text.data(), text.size()); }
    OSCARFrameBuilder& Snac(u16 family, u16 subtype, u16 flags, u32 requestID);
    OSCARFrameBuilder& TlvHeader(u16 type, u16 length) { return U16(type).U16(length); }
    size_t size() const { return fBytes.size(); }
    // The payload length written into the header; false (nothing written)
    // when it would not fit in 16 bits.
    bool Finish();
    const std::vector<u8>& bytes() const { return fBytes; }

private:
    std::vector<u8> fBytes;
};

// A request id, or six ASCII digits and two zero bytes of a message cookie,
// from the connection's SDK context.
QELError qelOSCARRandomRequestID(QELProxyContext* context, u32* id);
QELError qelOSCARRandomCookie(QELProxyContext* context, u8 (&cookie)[8]);

// Writes a composed FLAP to direction 2 or 4 as one command (sequence
// numbered like every other FLAP of that direction).
QELError qelOSCARSendComposed(QELProxyContext* context, const std::vector<u8>& frame, u8 direction);
