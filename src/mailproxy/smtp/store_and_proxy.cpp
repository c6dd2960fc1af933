// Store-and-proxy's process-wide list of messages accepted early: adding and
// removing entries, saving the list as status text through the host, the
// host's startup call that bounces what an earlier run left, and the end of
// a transaction whose client was answered early.
#include "mailproxy/smtp/store_and_proxy.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/log/locks.h"
#include "core/service/event_dispatch.h"
#include "mailproxy/smtp/smtp_bounce.h"
#include "mailproxy/smtp/smtp_delivery.h"
#include "mailproxy/smtp/smtp_status_text.h"

// One allocation: the record, then the text's bytes and a NUL.
struct QELProxySMTPDelayedMessage {
    const u8* text;
    u32 length;
    u32 id;
};

struct QELProxySMTPStoreAndProxyData {
    i32 count;
    QELProxySMTPDelayedMessage** entries;
};

namespace {

// Both guarded by the library mutex.
QELProxySMTPStoreAndProxyData* sList = nullptr;
u32 sNextID = 100;

std::string_view sText(const QELProxySMTPDelayedMessage* entry)
{
    return {reinterpret_cast<const char*>(entry->text), entry->length};
}

QELProxySMTPDelayedMessage* sNewEntry(std::string_view text)
{
    void* block = std::malloc(sizeof(QELProxySMTPDelayedMessage) + text.size() + 1);
    if (block == nullptr)
        return nullptr;
    auto* entry = static_cast<QELProxySMTPDelayedMessage*>(block);
    auto* bytes = reinterpret_cast<u8*>(entry + 1);
    std::memcpy(bytes, text.data(), text.size());
    bytes[text.size()] = 0;
    entry->text = bytes;
    entry->length = static_cast<u32>(text.size());
    entry->id = sNextID++;
    if (sNextID == 0) // ids never reach 0, which means "none"
        sNextID = 100;
    return entry;
}

// Takes the entry over; on failure it is freed.
QELError sAdd(QELProxySMTPStoreAndProxyData* list, QELProxySMTPDelayedMessage* entry)
{
    const size_t count = static_cast<size_t>(list->count) + 1;
    auto* grown = static_cast<QELProxySMTPDelayedMessage**>(
        std::realloc(list->entries, count * sizeof(QELProxySMTPDelayedMessage*)));
    if (grown == nullptr) {
        std::free(entry);
        return kQELError_OutOfMemory;
    }
    grown[list->count] = entry;
    list->entries = grown;
    list->count = static_cast<i32>(count);
    return kQELError_NoErr;
}

QELProxySMTPDelayedMessage* sFind(const QELProxySMTPStoreAndProxyData* list, u32 id)
{
    for (i32 i = 0; list != nullptr && id != 0 && i < list->count; ++i) {
        if (list->entries[i]->id == id)
            return list->entries[i];
    }
    return nullptr;
}

void sRemove(QELProxySMTPStoreAndProxyData* list, u32 id)
{
    for (i32 i = 0; list != nullptr && id != 0 && i < list->count; ++i) {
        if (list->entries[i]->id != id)
            continue;
        std::free(list->entries[i]);
        std::memmove(list->entries + i, list->entries + i + 1,
                     static_cast<size_t>(list->count - i - 1) * sizeof(QELProxySMTPDelayedMessage*));
        --list->count;
        return;
    }
}

void sFreeList(QELProxySMTPStoreAndProxyData* list)
{
    if (list == nullptr)
        return;
    for (i32 i = 0; i < list->count; ++i)
        std::free(list->entries[i]);
    std::free(list->entries);
    std::free(list);
}

QELError sSave(QELProxyEventHandlerProc handler, void* user,
               const QELProxySMTPStoreAndProxyData* list)
{
    QELProxyLibMutexGuard guard;
    if (handler == nullptr || list == nullptr)
        return kQELError_BadParameters;
    std::string text;
    QELError err = kQELError_OutOfMemory;
    try {
        std::vector<std::string_view> entries;
        entries.reserve(static_cast<size_t>(list->count));
        for (i32 i = 0; i < list->count; ++i)
            entries.push_back(sText(list->entries[i]));
        err = QELProxySMTPWriteStatusText(entries, &text);
    } catch (const std::bad_alloc&) {
    }
    if (err != kQELError_NoErr)
        return err;
    QELProxyEvent event{};
    event.type = kQELProxyEvent_SMTPSaveStatus;
    event.data.smtpSaveStatus.text = text.c_str();
    event.data.smtpSaveStatus.length = static_cast<u32>(text.size());
    return QELProxyLibCallEventHandler(nullptr, handler, user, &event);
}

// Fills a fresh list from a saved text; on failure nothing is kept.
QELError sReadSaved(QELProxySMTPStoreAndProxyData* list, std::string_view text)
{
    std::vector<std::string_view> entries;
    try {
        const QELError err = QELProxySMTPReadStatusText(text, &entries);
        if (err != kQELError_NoErr)
            return err;
    } catch (const std::bad_alloc&) {
        return kQELError_OutOfMemory;
    }
    for (std::string_view saved : entries) {
        QELProxySMTPDelayedMessage* entry = sNewEntry(saved);
        const QELError err = entry != nullptr ? sAdd(list, entry) : kQELError_OutOfMemory;
        if (err != kQELError_NoErr)
            return err;
    }
    return kQELError_NoErr;
}

// Bounces the first entry, removes it and saves the list.
QELError sBounceFirst(QELProxyEventHandlerProc handler, void* user)
{
    const QELProxySMTPDelayedMessage* entry = sList->entries[0];
    try {
        const QELProxySMTPBounceFields fields = QELProxySMTPCollectBounceFields(sText(entry));
        const QELError err =
            QELProxySMTPRaiseBounce(nullptr, handler, user, sText(entry), fields.recipients,
                                    kQELProxySMTPDelayedFailure, fields.subject);
        if (err != kQELError_NoErr)
            return err;
    } catch (const std::bad_alloc&) {
        return kQELError_OutOfMemory;
    }
    sRemove(sList, entry->id);
    return sSave(handler, user, sList);
}

std::vector<std::string> sRecipients(const QELProxySMTPTransaction* transaction)
{
    std::vector<std::string> recipients;
    for (u32 i = 0; transaction != nullptr && i < transaction->recipientCount; ++i) {
        const QELProxySMTPRecipient& recipient = transaction->recipients[i];
        recipients.emplace_back(reinterpret_cast<const char*>(recipient.mailbox),
                                recipient.mailboxLength);
    }
    return recipients;
}

// The bounce, then the entry's removal and the save; all under the mutex,
// as the host was told.
QELError sEndDelayed(QELProxySMTPContext* smtp, u32 id, std::string_view reply)
{
    QELProxyContext* header = &smtp->mail.header;
    QELProxyLibMutexGuard guard;
    if (reply.substr(0, 3) != "250") {
        const QELProxySMTPDelayedMessage* entry = sFind(sList, id);
        const std::string_view headers = entry != nullptr ? sText(entry) : std::string_view{};
        try {
            const QELError err = QELProxySMTPRaiseBounce(
                header, header->handler, header->userValue, headers,
                sRecipients(smtp->transaction), reply,
                QELProxySMTPCollectBounceFields(headers).subject);
            if (err != kQELError_NoErr)
                return err;
        } catch (const std::bad_alloc&) {
            return kQELError_OutOfMemory;
        }
    }
    if (sFind(sList, id) == nullptr)
        return kQELError_NoErr;
    sRemove(sList, id);
    return sSave(header->handler, header->userValue, sList);
}

} // namespace

QELError QELProxySMTPStartup(QELProxyEventHandlerProc handler, void* user, const u8* text,
                             u32 length)
{
    QELProxyLibMutexGuard guard;
    // A list still held has entries nobody bounced yet: replacing it would
    // lose them.
    if (sList != nullptr)
        return kQELError_BadParameters;
    auto* list = static_cast<QELProxySMTPStoreAndProxyData*>(
        std::calloc(1, sizeof(QELProxySMTPStoreAndProxyData)));
    if (list == nullptr)
        return kQELError_OutOfMemory;
    if (text != nullptr && length > 0) {
        const QELError err = sReadSaved(list, {reinterpret_cast<const char*>(text), length});
        if (err != kQELError_NoErr) {
            sFreeList(list);
            return err;
        }
    }
    sList = list;
    while (sList->count > 0) {
        if (sBounceFirst(handler, user) != kQELError_NoErr)
            break;
    }
    return kQELError_NoErr;
}

u8 QELProxySMTPSafeToShutDown()
{
    QELProxyLibMutexGuard guard;
    return sList == nullptr || sList->count == 0 ? 1 : 0;
}

void QELProxySMTPShutdown()
{
    QELProxyLibMutexGuard guard;
    sFreeList(sList);
    sList = nullptr;
}

bool QELProxySMTPStoreAndProxyOn()
{
    QELProxyLibMutexGuard guard;
    return sList != nullptr;
}

QELError QELProxySMTPListDelayedMessage(QELProxyEventHandlerProc handler, void* user,
                                        std::string_view headers, u32* id)
{
    *id = 0;
    QELProxyLibMutexGuard guard;
    if (sList == nullptr || headers.empty() || QELProxySMTPHoldsMarkerLine(headers))
        return kQELError_BadParameters;
    QELProxySMTPDelayedMessage* entry = sNewEntry(headers);
    if (entry == nullptr)
        return kQELError_OutOfMemory;
    const u32 listed = entry->id;
    QELError err = sAdd(sList, entry);
    if (err == kQELError_NoErr)
        err = sSave(handler, user, sList);
    if (err != kQELError_NoErr) {
        sRemove(sList, listed);
        return err;
    }
    *id = listed;
    return kQELError_NoErr;
}

QELError QELProxySMTPUnlistDelayedMessage(QELProxyEventHandlerProc handler, void* user, u32 id)
{
    QELProxyLibMutexGuard guard;
    if (sFind(sList, id) == nullptr)
        return kQELError_NoErr;
    sRemove(sList, id);
    return sSave(handler, user, sList);
}

QELError QELProxySMTPFinishDelayed(QELProxySMTPContext* smtp, const u8* text, u32 length)
{
    // Cleared first: whatever happens below, this transaction ends once.
    const u32 id = smtp->delayedMessageID;
    smtp->delayedMessageID = 0;
    QELError err = sEndDelayed(smtp, id, {reinterpret_cast<const char*>(text), length});
    if (smtp->mail.serverConnected) {
        const QELError reset = QELProxySMTPResetServer(smtp);
        if (err == kQELError_NoErr && reset != kQELError_MatchNotFound)
            err = reset;
    }
    return err;
}
