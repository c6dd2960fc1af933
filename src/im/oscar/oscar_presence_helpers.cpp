// Helpers of the presence and icon handlers: a buddy looked up under its
// list's lock, parsing a command's headers again after a rewrite, and TLV
// chains with a count limit.
#include "core/log/locks.h"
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

bool qelOSCARRendezvousServiceData(QELProxyContext* context, QELProxyOSCARCmd* command,
                                   const QELProxyOSCARTlv* tlv5, u32* at, u32* length)
{
    QELByteStream* stream = command->bytes;
    const u32 end = qelOSCARPayloadEnd(command);
    if (tlv5 == nullptr || tlv5->length <= 26 || tlv5->value < stream->bytes)
        return false;
    const u32 tlv5At = static_cast<u32>(tlv5->value - stream->bytes);
    if (tlv5At > end || end - tlv5At < tlv5->length)
        return false;
    // The inner chain, on its own so the command's chain stays as it is.
    auto* inner = static_cast<QELProxyOSCARTlv*>(
        QELNewData(QELPeekContextMemoryMgr(context->sdkContext), sizeof(QELProxyOSCARTlv)));
    if (inner == nullptr)
        return false;
    const u32 savedPosition = stream->position;
    stream->position = tlv5At + 26;
    const QELError loaded = sLoadTlvChain(context, command, inner, tlv5->length - 26u, 0xFFFF,
                                          tlv5At + tlv5->length);
    stream->position = savedPosition;
    const QELProxyOSCARTlv* service =
        loaded == kQELError_NoErr ? qelOSCARFindTlv(inner, 0x2711) : nullptr;
    if (service != nullptr) {
        *at = static_cast<u32>(service->value - stream->bytes);
        *length = service->length;
    }
    sFreeTlvChain(&inner);
    return service != nullptr;
}
