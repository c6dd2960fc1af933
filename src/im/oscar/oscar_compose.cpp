// The frame builder, random ids and cookies, and writing a composed FLAP.
#include "im/oscar/oscar_compose.h"

#include "core/service/proxy_context.h"
#include "core/text/byte_order.h"
#include "im/oscar/oscar_wire.h"

OSCARFrameBuilder::OSCARFrameBuilder(u8 channel)
{
    fBytes = {'*', channel, 0, 0, 0, 0};
}

OSCARFrameBuilder& OSCARFrameBuilder::U8(u8 value)
{
    fBytes.push_back(value);
    return *this;
}

OSCARFrameBuilder& OSCARFrameBuilder::U16(u16 value)
{
    u8 bytes[2];
    QELUInt16ToEndian(value, 0, bytes);
    return Bytes(bytes, sizeof bytes);
}

OSCARFrameBuilder& OSCARFrameBuilder::U32(u32 value)
{
    u8 bytes[4];
    QELUInt32ToEndian(value, 0, bytes);
    return Bytes(bytes, sizeof bytes);
}

OSCARFrameBuilder& OSCARFrameBuilder::Bytes(const void* bytes, size_t length)
{
    const auto* begin = static_cast<const u8*>(bytes);
    if (length != 0)
        fBytes.insert(fBytes.end(), begin, begin + length);
    return *this;
}

OSCARFrameBuilder& OSCARFrameBuilder::Snac(u16 family, u16 subtype, u16 flags, u32 requestID)
{
    return U16(family).U16(subtype).U16(flags).U32(requestID);
}

bool OSCARFrameBuilder::Finish()
{
    const size_t payload = fBytes.size() - kOSCARFlapHeaderSize;
    if (payload > 0xFFFF)
        return false;
    QELUInt16ToEndian(static_cast<u16>(payload), 0, fBytes.data() + 4);
    return true;
}

QELError qelOSCARRandomRequestID(QELProxyContext* context, u32* id)
{
    if (context == nullptr || id == nullptr)
        return kQELError_BadParameters;
    u8 bytes[4];
    if (const QELError err = QELContextGetRandomBytes(context->sdkContext, bytes, sizeof bytes))
        return err;
    *id = QELEndianToUInt32(0, bytes);
    return kQELError_NoErr;
}

QELError qelOSCARRandomCookie(QELProxyContext* context, u8 (&cookie)[8])
{
    if (context == nullptr)
        return kQELError_BadParameters;
    u32 made = 0;
    while (made < 6) {
        u8 bytes[8];
        if (const QELError err = QELContextGetRandomBytes(context->sdkContext, bytes, sizeof bytes))
            return err;
        // Bytes of 250 and above are dropped so that every digit is as likely.
        for (u8 byte : bytes) {
            if (made < 6 && byte < 250)
                cookie[made++] = static_cast<u8>('0' + byte % 10);
        }
    }
    cookie[6] = 0;
    cookie[7] = 0;
    return kQELError_NoErr;
}

QELError qelOSCARSendComposed(QELProxyContext* context, const std::vector<u8>& frame, u8 direction)
{
    if (context == nullptr || frame.size() < kOSCARFlapHeaderSize || frame.size() > 0xFFFF + 6)
        return kQELError_BadParameters;
    QELProxyOSCARCmd* command = sNewOscarCmd(context);
    if (command == nullptr)
        return kQELError_OutOfMemory;
    command->streamKind = kOSCARStream_FLAP;
    command->direction = direction == kQELProxyDirection_ToServer ? kQELProxyDirection_FromClient
                                                                  : kQELProxyDirection_FromServer;
    command->bytes = sNewByteStream(context, frame.data(), static_cast<u32>(frame.size()), 0);
    QELError err = kQELError_OutOfMemory;
    if (command->bytes != nullptr)
        err = sWriteOscarCmd(context, command, direction);
    sFreeOscarCmd(&command);
    return err;
}
