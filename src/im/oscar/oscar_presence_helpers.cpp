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
