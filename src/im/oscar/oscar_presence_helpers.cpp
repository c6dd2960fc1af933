// Helpers of the presence and icon handlers: a buddy looked up under its
// list's lock, parsing a command's headers again after a rewrite, and TLV
// chains with a count limit.
#include <cstring>

#include "core/log/locks.h"
#include "core/text/byte_order.h"
#include "core/service/proxy_context.h"
#include "im/oscar/oscar_handlers.h"
#include "im/oscar/oscar_presence.h"

OSCARBuddyLookup::OSCARBuddyLookup(QELProxyIMBuddyList* list, const char* name)
    : fList(list), fBuddy(nullptr), fLocked(list != nullptr && name != nullptr && name[0] != '\0')
{
    fBuddy = qelGetBuddyFromList(list, name);
}

void OSCARBuddyLookup::Release()
{
    if (fLocked)
        QELMutexUnlock(&fList->mutex);
    fLocked = false;
    fBuddy = nullptr;
}

QELError qelOSCARReparseHeaders(QELProxyContext* context, QELProxyOSCARCmd* command)
{
    QELFreeData(command->snac);
    command->snac = nullptr;
    sFreeTlvChain(&command->tlvs);
    command->bytes->position = 0;
    if (const QELError err = sLoadFlap(context, command))
        return err;
    return sLoadSnac(context, command);
}

QELError qelOSCARReplaceBytes(QELProxyContext* context, QELProxyOSCARCmd* command, u8* bytes,
                              u32 length)
{
    QELFreeData(command->bytes->bytes);
    command->bytes->bytes = bytes;
    command->bytes->length = length;
    QELFreeData(command->flap);
    command->flap = nullptr;
    return qelOSCARReparseHeaders(context, command);
}

QELError qelOSCARLoadTlvsCounted(QELProxyContext* context, QELProxyOSCARCmd* command, u32 offset,
                                 u32 budget, u32 countLimit)
{
    sFreeTlvChain(&command->tlvs);
    if (countLimit == 0 || offset >= qelOSCARPayloadEnd(command))
        return kQELError_NoErr;
    command->tlvs = static_cast<QELProxyOSCARTlv*>(
        QELNewData(QELPeekContextMemoryMgr(context->sdkContext), sizeof(QELProxyOSCARTlv)));
    if (command->tlvs == nullptr)
        return kQELError_OutOfMemory;
    command->bytes->position = offset;
    return sLoadTlvChain(context, command, command->tlvs, budget, countLimit,
                         qelOSCARPayloadEnd(command));
}

QELError qelOSCARLoadRendezvousChain(QELProxyContext* context, QELProxyOSCARCmd* command,
                                     const QELProxyOSCARTlv* tlv5, QELProxyOSCARTlv** chain)
{
    *chain = nullptr;
    QELByteStream* stream = command->bytes;
    const u32 end = qelOSCARPayloadEnd(command);
    if (tlv5 == nullptr || tlv5->length < 26 || tlv5->value < stream->bytes)
        return kQELError_BadParameters;
    const u32 tlv5At = static_cast<u32>(tlv5->value - stream->bytes);
    if (tlv5At > end || end - tlv5At < tlv5->length)
        return kQELError_BadParameters;
    if (tlv5->length == 26)
        return kQELError_NoErr;
    auto* inner = static_cast<QELProxyOSCARTlv*>(
        QELNewData(QELPeekContextMemoryMgr(context->sdkContext), sizeof(QELProxyOSCARTlv)));
    if (inner == nullptr)
        return kQELError_OutOfMemory;
    // On its own, so the command's chain stays as it is.
    const u32 savedPosition = stream->position;
    stream->position = tlv5At + 26;
    const QELError loaded = sLoadTlvChain(context, command, inner, tlv5->length - 26u, 0xFFFF,
                                          tlv5At + tlv5->length);
    stream->position = savedPosition;
    if (loaded != kQELError_NoErr) {
        sFreeTlvChain(&inner);
        return loaded;
    }
    *chain = inner;
    return kQELError_NoErr;
}

bool qelOSCARRendezvousServiceData(QELProxyContext* context, QELProxyOSCARCmd* command,
                                   const QELProxyOSCARTlv* tlv5, u32* at, u32* length)
{
    if (tlv5 == nullptr || tlv5->length <= 26)
        return false;
    QELProxyOSCARTlv* inner = nullptr;
    if (qelOSCARLoadRendezvousChain(context, command, tlv5, &inner) != kQELError_NoErr)
        return false;
    const QELProxyOSCARTlv* service = qelOSCARFindTlv(inner, 0x2711);
    if (service != nullptr) {
        *at = static_cast<u32>(service->value - command->bytes->bytes);
        *length = service->length;
    }
    sFreeTlvChain(&inner);
    return service != nullptr;
}

bool qelOSCARLengthFieldsFit(const u8* bytes, std::initializer_list<u32> lengthFields,
                             long long delta)
{
    for (u32 field : lengthFields) {
        const long long grown = QELEndianToUInt16(0, bytes + field) + delta;
        if (grown < 0 || grown > 0xFFFF)
            return false;
    }
    return true;
}

bool qelOSCARReplaceSpan(QELProxyContext* context, QELProxyOSCARCmd* command, u32 at,
                         u32 oldLength, const u8* replacement, u32 newLength,
                         std::initializer_list<u32> lengthFields, QELError& err)
{
    err = kQELError_NoErr;
    QELByteStream* stream = command->bytes;
    const long long delta = static_cast<long long>(newLength) - oldLength;
    if (!qelOSCARLengthFieldsFit(stream->bytes, lengthFields, delta))
        return false;
    const size_t total = stream->length + delta;
    auto* bytes = static_cast<u8*>(
        QELNewData(QELPeekContextMemoryMgr(context->sdkContext), total != 0 ? total : 1));
    if (bytes == nullptr) {
        err = kQELError_OutOfMemory;
        return false;
    }
    std::memcpy(bytes, stream->bytes, at);
    if (newLength != 0)
        std::memcpy(bytes + at, replacement, newLength);
    std::memcpy(bytes + at + newLength, stream->bytes + at + oldLength,
                stream->length - at - oldLength);
    for (u32 field : lengthFields)
        QELUInt16ToEndian(static_cast<u16>(QELEndianToUInt16(0, bytes + field) + delta), 0,
                          bytes + field);
    err = qelOSCARReplaceBytes(context, command, bytes, static_cast<u32>(total));
    return true;
}
