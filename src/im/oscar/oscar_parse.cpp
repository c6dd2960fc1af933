// Parsing a command's FLAP header, SNAC header and TLVs at the stream's
// position, bounded by the bytes there and by the enclosing value.
#include <algorithm>

#include "core/service/proxy_context.h"
#include "core/text/byte_order.h"
#include "im/oscar/oscar_wire.h"

namespace {

void* sNew(QELProxyContext* context, size_t size)
{
    return QELNewData(QELPeekContextMemoryMgr(context->sdkContext), size);
}

// True when `count` bytes follow the position before `end`.
bool sHave(const QELByteStream* stream, u32 end, u32 count)
{
    return stream->position <= end && end - stream->position >= count;
}

u16 sU16(QELByteStream* stream)
{
    const u16 value = QELEndianToUInt16(0, stream->bytes + stream->position);
    stream->position += 2;
    return value;
}

} // namespace

u32 qelOSCARPayloadEnd(const QELProxyOSCARCmd* command)
{
    if (command == nullptr || command->bytes == nullptr)
        return 0;
    const u32 length = command->bytes->length;
    if (command->streamKind != kOSCARStream_FLAP || length < kOSCARFlapHeaderSize)
        return length;
    const u32 end = kOSCARFlapHeaderSize + QELEndianToUInt16(0, command->bytes->bytes + 4);
    return std::min(end, length);
}

QELError sLoadFlap(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    if (context == nullptr || command == nullptr || command->bytes == nullptr)
        return kQELError_BadParameters;
    QELByteStream* stream = command->bytes;
    if (!sHave(stream, stream->length, kOSCARFlapHeaderSize))
        return kQELError_BadParameters;
    QELFreeData(command->flap);
    auto* flap = static_cast<QELProxyOSCARFlap*>(sNew(context, sizeof(QELProxyOSCARFlap)));
    command->flap = flap;
    if (flap == nullptr)
        return kQELError_OutOfMemory;
    flap->marker = stream->bytes[stream->position];
    flap->channel = stream->bytes[stream->position + 1];
    stream->position += 2;
    flap->sequence = sU16(stream);
    flap->payloadLength = sU16(stream);
    flap->data = stream->bytes + stream->position;
    return flap->marker == '*' ? kQELError_NoErr : kQELError_BadParameters;
}

QELError sLoadSnac(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    if (context == nullptr || command == nullptr || command->bytes == nullptr)
        return kQELError_BadParameters;
    if (command->snac != nullptr)
        return kQELError_NoErr;
    QELByteStream* stream = command->bytes;
    const u32 end = qelOSCARPayloadEnd(command);
    if (!sHave(stream, end, kOSCARSnacHeaderSize))
        return kQELError_BadParameters;
    auto* snac = static_cast<QELProxyOSCARSnac*>(sNew(context, sizeof(QELProxyOSCARSnac)));
    if (snac == nullptr)
        return kQELError_OutOfMemory;
    command->snac = snac;
    snac->family = sU16(stream);
    snac->subtype = sU16(stream);
    snac->flags = sU16(stream);
    snac->requestID = QELEndianToUInt32(0, stream->bytes + stream->position);
    stream->position += 4;
    if (snac->flags & 0x8000) {
        if (!sHave(stream, end, 2))
            return kQELError_BadParameters;
        snac->extensionLength = sU16(stream);
        if (!sHave(stream, end, snac->extensionLength))
            return kQELError_BadParameters;
        snac->extension = stream->bytes + stream->position;
        stream->position += snac->extensionLength;
    }
    snac->data = stream->bytes + stream->position;
    return kQELError_NoErr;
}

QELError sLoadTlv(QELProxyContext* context, QELProxyOSCARCmd* command, QELProxyOSCARTlv* tlv,
                  u32 end)
{
    if (context == nullptr || command == nullptr || command->bytes == nullptr || tlv == nullptr)
        return kQELError_BadParameters;
    QELByteStream* stream = command->bytes;
    end = std::min(end, stream->length);
    if (!sHave(stream, end, 4))
        return kQELError_BadParameters;
    const u16 type = QELEndianToUInt16(0, stream->bytes + stream->position);
    const u16 length = QELEndianToUInt16(0, stream->bytes + stream->position + 2);
    // A value that runs past its enclosing value is refused.
    if (end - stream->position - 4 < length)
        return kQELError_BadParameters;
    stream->position += 4;
    tlv->type = type;
    tlv->length = length;
    tlv->value = stream->bytes + stream->position;
    return kQELError_NoErr;
}

QELError sLoadTlvChain(QELProxyContext* context, QELProxyOSCARCmd* command,
                       QELProxyOSCARTlv* first, u32 budget, u32 countLimit, u32 end)
{
    if (const QELError err = sLoadTlv(context, command, first, end))
        return err;
    QELByteStream* stream = command->bytes;
    end = std::min(end, stream->length);
    stream->position += first->length;
    size_t consumed = size_t{first->length} + 4;
    u32 count = 1;
    QELProxyOSCARTlv* last = first;
    last->next = nullptr;
    while (stream->position < end && count < countLimit && consumed < budget) {
        auto* tlv = static_cast<QELProxyOSCARTlv*>(sNew(context, sizeof(QELProxyOSCARTlv)));
        if (tlv == nullptr)
            return kQELError_OutOfMemory;
        last->next = tlv; // linked at once: freed with the chain on failure
        last = tlv;
        if (const QELError err = sLoadTlv(context, command, tlv, end))
            return err;
        stream->position += tlv->length;
        consumed += size_t{tlv->length} + 4;
        ++count;
    }
    return kQELError_NoErr;
}

QELProxyOSCARTlv* qelOSCARFindTlv(QELProxyOSCARTlv* chain, u16 type)
{
    while (chain != nullptr && chain->type != type)
        chain = chain->next;
    return chain;
}
