// Messages of the instant-message path that the proxy composes: an IMSP
// message carried to the peer in a rendezvous, a delivery to the client and
// the server's acknowledgement of the client's message.
#include <cstring>
#include <ctime>

#include "core/text/byte_order.h"
#include "im/oscar/oscar_caps.h"
#include "im/oscar/oscar_compose.h"
#include "im/oscar/oscar_handlers.h"
#include "im/oscar/oscar_messages.h"

namespace {

constexpr u8 kFlapData = 2;
constexpr u16 kIMSPServiceTlv = 0x2711;

struct Ids {
    u32 requestID;
    u8 cookie[8];
};

// The given request id and cookie, or random ones for 0.
QELError sIds(QELProxyContext* context, u32 requestID, u32 cookieHigh, u32 cookieLow, Ids& ids)
{
    ids.requestID = requestID;
    if (requestID == 0) {
        if (const QELError err = qelOSCARRandomRequestID(context, &ids.requestID))
            return err;
    }
    if (cookieHigh == 0)
        return qelOSCARRandomCookie(context, ids.cookie);
    QELUInt32ToEndian(cookieHigh, 0, ids.cookie);
    QELUInt32ToEndian(cookieLow, 0, ids.cookie + 4);
    return kQELError_NoErr;
}

// The ICBM header of a composed message: SNAC, cookie, channel and name.
QELError sStart(QELProxyContext* context, OSCARFrameBuilder& frame, u16 subtype, u16 channel,
                const char* name, size_t nameLength, u32 requestID, u32 cookieHigh,
                u32 cookieLow, Ids& ids)
{
    if (const QELError err = sIds(context, requestID, cookieHigh, cookieLow, ids))
        return err;
    frame.Snac(0x0004, subtype, 0, ids.requestID).Bytes(ids.cookie, 8).U16(channel);
    frame.U8(static_cast<u8>(nameLength)).Bytes(name, nameLength);
    return kQELError_NoErr;
}

size_t sNameLength(const char* name)
{
    return name != nullptr ? strnlen(name, 256) : 256;
}

} // namespace

QELError sSendType2IMSPMsgThroughServer(QELProxyContext* context, const char* peer,
                                        const u8* message, u32 length, u16 requestType,
                                        u32 requestID, u32 cookieHigh, u32 cookieLow, bool ack)
{
    const size_t nameLength = sNameLength(peer);
    if (context == nullptr || nameLength > 255 || (message == nullptr && length != 0) ||
        length > 0xFFFFu - 30)
        return kQELError_BadParameters;
    OSCARFrameBuilder frame(kFlapData);
    Ids ids{};
    if (const QELError err = sStart(context, frame, 0x0006, 2, peer, nameLength, requestID,
                                    cookieHigh, cookieLow, ids))
        return err;
    frame.TlvHeader(5, static_cast<u16>(length + 30)).U16(requestType).Bytes(ids.cookie, 8);
    frame.Bytes(sOSCARCaps[kOSCARCapRow_Own].identifier, 16);
    frame.TlvHeader(kIMSPServiceTlv, static_cast<u16>(length)).Bytes(message, length);
    if (ack)
        frame.TlvHeader(3, 0);
    if (!frame.Finish())
        return kQELError_BadParameters;
    return qelOSCARSendComposed(context, frame.bytes(), kQELProxyDirection_ToServer);
}

QELError sSendType1MsgToClient(QELProxyContext* context, const char* sender, const u8* message,
                               u32 length, const u8* features, u32 featuresLength, u32 requestID,
                               u32 cookieHigh, u32 cookieLow, bool ack)
{
    const size_t nameLength = sNameLength(sender);
    if (context == nullptr || nameLength > 255 || (message == nullptr && length != 0) ||
        (features == nullptr && featuresLength != 0) || featuresLength > 0xFFFF ||
        length > 0xFFFFu - 8 - featuresLength)
        return kQELError_BadParameters;
    OSCARFrameBuilder frame(kFlapData);
    Ids ids{};
    if (const QELError err = sStart(context, frame, 0x0007, 1, sender, nameLength, requestID,
                                    cookieHigh, cookieLow, ids))
        return err;
    frame.U16(0).U16(4);
    frame.TlvHeader(1, 2).U16(0x0010);
    frame.TlvHeader(0x0F, 4).U32(0);
    frame.TlvHeader(0x1D, 0);
    frame.TlvHeader(3, 4).U32(static_cast<u32>(std::time(nullptr)));
    frame.TlvHeader(2, static_cast<u16>(8 + featuresLength + length));
    frame.U16(0x0501).U16(static_cast<u16>(featuresLength)).Bytes(features, featuresLength);
    frame.U16(0x0101).U16(static_cast<u16>(length)).Bytes(message, length);
    if (ack)
        frame.TlvHeader(0x0B, 0);
    if (!frame.Finish())
        return kQELError_BadParameters;
    return qelOSCARSendComposed(context, frame.bytes(), kQELProxyDirection_ToClient);
}

QELError sSendFakeServerMsgAck(QELProxyContext* context, const QELProxyOSCARCmd* command)
{
    if (context == nullptr || command == nullptr || command->snac == nullptr ||
        command->bytes == nullptr)
        return kQELError_BadParameters;
    const u8* bytes = command->bytes->bytes;
    const u32 data = qelOSCARSnacDataOffset(command);
    const u32 end = qelOSCARPayloadEnd(command);
    if (data > end || end - data < 11 || end - data - 11 < bytes[data + 10])
        return kQELError_BadParameters;
    const u32 nameLength = bytes[data + 10];
    // The header extension is not copied, so its flag goes too.
    OSCARFrameBuilder frame(kFlapData);
    frame.Snac(0x0004, 0x000C, command->snac->flags & 0x7FFF, command->snac->requestID);
    frame.Bytes(bytes + data, 11 + nameLength);
    if (!frame.Finish())
        return kQELError_BadParameters;
    return qelOSCARSendComposed(context, frame.bytes(), kQELProxyDirection_ToClient);
}

QELError qelOSCARSendReset(QELProxyContext* context, const char* peer)
{
    const u8 reset = 5;
    return sSendType2IMSPMsgThroughServer(context, peer, &reset, 1, 0, 0, 0, 0, false);
}

bool qelOSCARMessageFragment(const QELProxyOSCARTlv* tlv2, const u8** value, u32* length)
{
    if (tlv2 == nullptr || value == nullptr || length == nullptr)
        return false;
    u32 at = 0;
    while (tlv2->length - at >= 4) {
        const u16 id = QELEndianToUInt16(0, tlv2->value + at);
        const u16 size = QELEndianToUInt16(0, tlv2->value + at + 2);
        at += 4;
        if (tlv2->length - at < size)
            return false;
        if (id == 0x0101) {
            *value = tlv2->value + at;
            *length = size;
            return true;
        }
        at += size;
    }
    return false;
}
