// Recipient key IDs: a decrypt run on a clone with an empty key database
// decrypts nothing, but every encrypted section still names its
// recipients.
#include "mail/decrypt/recipient_key_ids.h"

#include "QELerrors.h"
#include "mail/decrypt/decrypt_message.h"
#include "mail/secure/secured_parts.h"
#include "mail/tree/mail_tree.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

namespace {

// The recipients of one section.
using RecipientList = std::vector<QELKeyID>;

struct Collector {
    std::vector<RecipientList> events;
    bool failed = false;
};

QELError sCollect(QELContext*, QELEvent* event, void* userValue)
{
    auto* collector = static_cast<Collector*>(userValue);
    if (event->type != kQELEvent_Recipients)
        return 0;
    const QELEventRecipientsData& recipients = event->data.recipientsData;
    try {
        RecipientList& ids = collector->events.emplace_back();
        if (recipients.keyIDs != nullptr)
            ids.assign(recipients.keyIDs, recipients.keyIDs + recipients.keyIDCount);
    } catch (const std::exception&) {
        collector->failed = true;
        return kQELError_OutOfMemory;
    }
    return 0;
}

struct KeyDBHolder {
    QELKeyDB* db = nullptr;
    ~KeyDBHolder()
    {
        if (db != nullptr)
            QELFreeKeyDB(db);
    }
};

struct MessageHolder {
    QELMailMessage* message = nullptr;
    ~MessageHolder() { QELMailDeleteMessage(message); }
};

QELError sGetEncryptedRecipientKeyIDs(QELContext* context, QELMailMessage* message, Collector& collector)
{
    KeyDBHolder empty;
    MessageHolder clone;
    QELError error = QELNewKeyDB(context, &empty.db);
    if (!error)
        error = QELMailCloneMessage(context, message, &clone.message);
    if (error)
        return error;
    QELMailDecryptAndVerifyOptions options{};
    options.keyDB = empty.db;
    options.eventProc = &sCollect;
    options.userValue = &collector;
    QELMailDecryptAndVerifyResult result{};
    // Its result says only that nothing decrypted.
    QELMailDecryptAndVerifyMessage(context, clone.message, &options, nullptr, &result);
    return collector.failed ? kQELError_OutOfMemory : 0;
}

bool sContains(const std::vector<QELKeyID>& list, const QELKeyID& id)
{
    for (const QELKeyID& kept : list) {
        if (QELCompareKeyIDs(&kept, &id) == 0)
            return true;
    }
    return false;
}

// The list handed out is the standard allocator's.
QELError sHandOver(const std::vector<QELKeyID>& list, QELKeyID** ids, u32* count)
{
    if (list.empty())
        return 0;
    *ids = static_cast<QELKeyID*>(malloc(list.size() * sizeof(QELKeyID)));
    if (*ids == nullptr)
        return kQELError_OutOfMemory;
    memcpy(*ids, list.data(), list.size() * sizeof(QELKeyID));
    *count = static_cast<u32>(list.size());
    return 0;
}

bool sArgumentsMissing(QELContext* context, QELMailMessage* message, QELKeyID** ids, u32* count)
{
    if (ids != nullptr)
        *ids = nullptr;
    if (count != nullptr)
        *count = 0;
    return context == nullptr || message == nullptr || ids == nullptr || count == nullptr;
}

// Content that is all encrypted, and not as S/MIME (whose recipients are
// certificates, not OpenPGP keys).
bool sFullyEncryptedCandidate(QELMailMessage* message)
{
    QELMailPart* top = QELMailPeekMessageTopPart(message);
    u8 secured = 0;
    u8 smime = 0;
    if (QELMailIsPartSecured(top, 0, 0, &secured) != 0 || !secured)
        return false;
    return QELMailIsPartSecuredWith(top, 'S', &smime) == 0 && !smime;
}

} // namespace

QELError QELMailGetEncryptedRecipientKeyIDs(QELContext* context, QELMailMessage* message, QELKeyID** ids, u32* count)
{
    if (sArgumentsMissing(context, message, ids, count))
        return kQELError_BadParameters;
    try {
        Collector collector;
        QELError error = sGetEncryptedRecipientKeyIDs(context, message, collector);
        if (error)
            return error;
        std::vector<QELKeyID> unique;
        for (const RecipientList& event : collector.events) {
            for (const QELKeyID& id : event) {
                if (!sContains(unique, id))
                    unique.push_back(id);
            }
        }
        return sHandOver(unique, ids, count);
    } catch (const std::exception&) {
        return kQELError_OutOfMemory;
    }
}

// An ID counts once per section: two hidden recipients of one section both
// carry the all-zero ID, which must not make it look present in two.
QELError QELMailGetFullyEncryptedRecipientKeyIDs(QELContext* context, QELMailMessage* message, QELKeyID** ids,
                                                 u32* count)
{
    if (sArgumentsMissing(context, message, ids, count))
        return kQELError_BadParameters;
    if (!sFullyEncryptedCandidate(message))
        return 0;
    try {
        Collector collector;
        QELError error = sGetEncryptedRecipientKeyIDs(context, message, collector);
        if (error || collector.events.empty())
            return error;
        std::vector<QELKeyID> common;
        for (const QELKeyID& id : collector.events.front()) {
            if (sContains(common, id))
                continue;
            bool inEvery = true;
            for (const RecipientList& event : collector.events)
                inEvery = inEvery && sContains(event, id);
            if (inEvery)
                common.push_back(id);
        }
        return sHandOver(common, ids, count);
    } catch (const std::exception&) {
        return kQELError_OutOfMemory;
    }
}

void QELMailFreeEncryptedRecipientKeyIDs(QELKeyID* ids)
{
    free(ids);
}
