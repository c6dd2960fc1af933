// Writing a command (FLAPs renumbered per direction) and replacing the value
// of one of its TLVs.
#include <cstring>

#include "core/service/event_dispatch.h"
#include "core/text/byte_order.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_secrets.h"
#include "im/oscar/oscar_wire.h"

QELError sWriteOscarCmd(QELProxyContext* context, QELProxyOSCARCmd* command, u8 direction)
{
    if (context == nullptr || command == nullptr || command->bytes == nullptr)
        return kQELError_BadParameters;
    QELByteStream* stream = command->bytes;
    if (command->streamKind == kOSCARStream_FLAP) {
        QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
        u16* counter = direction == kQELProxyDirection_ToClient   ? &oscar->sequenceToClient
                       : direction == kQELProxyDirection_ToServer ? &oscar->sequenceToServer
                                                                  : nullptr;
        if (counter == nullptr || stream->length < kOSCARFlapHeaderSize)
            return kQELError_BadParameters;
        QELUInt16ToEndian(*counter, 0, stream->bytes + 2);
        ++*counter;
        for (u16* each : {&oscar->sequenceToClient, &oscar->sequenceToServer}) {
            if (*each > 0x8000)
                *each = 0;
        }
    } else if (direction != kQELProxyDirection_ToClient && direction != kQELProxyDirection_ToServer) {
        return kQELError_BadParameters;
    }
    qelOSCARMarkSecrets(stream->bytes, stream->length, command->direction);
    qelOSCARLogTraffic(context, direction, command->streamKind, stream->bytes, 0, stream->length,
                       command->direction);
    QELProxyWriteBuffer buffer{stream->bytes, stream->length};
    QELProxyEvent event{};
    event.type = kQELProxyEvent_Write;
    event.context = context;
    event.data.write.direction = direction;
    event.data.write.bufferCount = 1;
    event.data.write.buffers = &buffer;
    return QELProxyLibCallEventHandler(context, context->handler, context->userValue, &event);
}

QELError sChangeTlvData(QELProxyContext* context, QELProxyOSCARCmd* command,
                        QELProxyOSCARTlv* tlv, const u8* value, u32 length)
{
    if (context == nullptr || command == nullptr || command->bytes == nullptr || tlv == nullptr ||
        (value == nullptr && length != 0))
        return kQELError_BadParameters;
    QELByteStream* stream = command->bytes;
    // The TLV's header and old value must lie inside the command's bytes.
    if (tlv->value < stream->bytes + kOSCARFlapHeaderSize + 4 ||
        tlv->value > stream->bytes + stream->length ||
        static_cast<size_t>(stream->bytes + stream->length - tlv->value) < tlv->length)
        return kQELError_BadParameters;
    const size_t before = static_cast<size_t>(tlv->value - stream->bytes);
    const size_t after = stream->length - before - tlv->length;
    const long long delta = static_cast<long long>(length) - tlv->length;
    const long long payload = QELEndianToUInt16(0, stream->bytes + 4) + delta;
    // 16-bit fields are never wrapped.
    if (length > 0xFFFF || payload < 0 || payload > 0xFFFF)
        return kQELError_BadParameters;
    const size_t total = before + length + after;
    auto* bytes = static_cast<u8*>(QELNewData(QELPeekContextMemoryMgr(context->sdkContext),
                                              total == 0 ? 1 : total));
    if (bytes == nullptr)
        return kQELError_OutOfMemory;
    std::memcpy(bytes, stream->bytes, before);
    if (length != 0)
        std::memcpy(bytes + before, value, length);
    std::memcpy(bytes + before + length, tlv->value + tlv->length, after);
    QELUInt16ToEndian(static_cast<u16>(payload), 0, bytes + 4);
    QELUInt16ToEndian(static_cast<u16>(length), 0, bytes + before - 2);
    QELFreeData(stream->bytes);
    stream->bytes = bytes;
    stream->length = static_cast<u32>(total);
    stream->position = 0;
    QELFreeData(command->flap);
    command->flap = nullptr;
    QELFreeData(command->snac);
    command->snac = nullptr;
    sFreeTlvChain(&command->tlvs);
    return kQELError_NoErr;
}
