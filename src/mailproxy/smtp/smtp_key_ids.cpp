// Collecting the key IDs common to the encrypted blocks of a message.
#include "mailproxy/smtp/smtp_key_ids.h"

#include <cstdlib>
#include <cstring>

#include "QELsdk.h"

namespace {

using KeyIDBytes = u8[kQELProxySMTPKeyIDSize];
static_assert(sizeof(QELKeyID) == kQELProxySMTPKeyIDSize);

bool sListed(const QELKeyID& id, const QELKeyID* list, u32 count)
{
    for (u32 index = 0; index < count; ++index)
        if (QELCompareKeyIDs(&id, &list[index]) == 0)
            return true;
    return false;
}

void sFirstList(QELProxySMTPTransaction& transaction, const QELEventRecipientsData& data)
{
    if (data.keyIDCount == 0 || data.keyIDs == nullptr)
        return;
    auto* copy = static_cast<KeyIDBytes*>(std::malloc(size_t{data.keyIDCount} * sizeof(KeyIDBytes)));
    if (copy == nullptr)
        return;
    std::memcpy(copy, data.keyIDs, size_t{data.keyIDCount} * sizeof(KeyIDBytes));
    transaction.keyIDs = copy;
    transaction.keyIDCount = data.keyIDCount;
}

// Keeps, in place, the IDs the new list also names.
void sIntersect(QELProxySMTPTransaction& transaction, const QELEventRecipientsData& data)
{
    u32 kept = 0;
    for (u32 index = 0; index < transaction.keyIDCount; ++index) {
        QELKeyID id{};
        std::memcpy(&id, transaction.keyIDs[index], sizeof id);
        if (data.keyIDs != nullptr && sListed(id, data.keyIDs, data.keyIDCount))
            std::memmove(transaction.keyIDs[kept++], transaction.keyIDs[index], sizeof(KeyIDBytes));
    }
    transaction.keyIDCount = kept;
}

struct Collector {
    QELProxySMTPTransaction* transaction;
    bool seen = false;
};

QELError sOnEvent(QELContext* /*context*/, QELEvent* event, void* user)
{
    auto* collector = static_cast<Collector*>(user);
    if (event == nullptr || event->type != kQELEvent_Recipients)
        return kQELError_NoErr;
    const QELEventRecipientsData& data = event->data.recipientsData;
    if (!collector->seen)
        sFirstList(*collector->transaction, data);
    else
        sIntersect(*collector->transaction, data);
    collector->seen = true;
    return kQELError_NoErr;
}

} // namespace

void QELProxySMTPCollectKeyIDs(QELProxySMTPContext* smtp, const u8* message, u32 length)
{
    Collector collector{smtp->transaction};
    (void)QELDecode(smtp->mail.header.sdkContext, QELOInputBuffer(message, length),
                    QELODataIsASCII(1), QELOEventHandler(&sOnEvent, &collector), QELOLastOption);
}
