// Small helpers the handlers share: a command's TLVs from an offset, a SNAC's
// data offset, a login's new buddy list and the own screen name.
#include <algorithm>
#include <cstring>

#include "core/service/proxy_context.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_handlers.h"
#include "im/oscar/oscar_records.h"
#include "im/oscar/oscar_service.h"

QELError qelOSCARLoadTlvs(QELProxyContext* context, QELProxyOSCARCmd* command, u32 offset,
                          u32 budget)
{
    if (context == nullptr || command == nullptr || command->bytes == nullptr)
        return kQELError_BadParameters;
    sFreeTlvChain(&command->tlvs);
    const u32 end = qelOSCARPayloadEnd(command);
    if (offset >= end)
        return kQELError_NoErr; // no TLV at all
    command->tlvs = static_cast<QELProxyOSCARTlv*>(
        QELNewData(QELPeekContextMemoryMgr(context->sdkContext), sizeof(QELProxyOSCARTlv)));
    if (command->tlvs == nullptr)
        return kQELError_OutOfMemory;
    command->bytes->position = offset;
    return sLoadTlvChain(context, command, command->tlvs, budget, 0xFFFF, end);
}

u32 qelOSCARSnacDataOffset(const QELProxyOSCARCmd* command)
{
    if (command == nullptr || command->snac == nullptr || command->bytes == nullptr)
        return 0;
    return static_cast<u32>(command->snac->data - command->bytes->bytes);
}

QELError qelOSCARNewLoginList(QELProxyOSCARAuthData* record, const char* ownName)
{
    QELProxyIMBuddyList* list = nullptr;
    if (const QELError err = qelNewBuddyList(&list))
        return err;
    record->buddyList = list; // the maker's hold is the record's
    if (ownName == nullptr || ownName[0] == '\0')
        return kQELError_NoErr;
    return qelAddBuddyToList(list, ownName, nullptr, qelProxyOSCARFreeAIMUserInfo);
}

void qelOSCARSetOwnName(QELProxyContext* context, const char* name, size_t length)
{
    char (&own)[64] = QELProxyOSCARPart(context)->im.ownScreenName;
    const size_t used = std::min(strnlen(name, length), sizeof own - 1);
    std::memcpy(own, name, used);
    own[used] = '\0';
}
