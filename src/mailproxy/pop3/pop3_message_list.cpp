// The message list of a logged-in session: built from the server's STAT,
// UIDL and LIST at login, its cache keys, its closing at QUIT and its
// release with the context.
#include "mailproxy/pop3/pop3_message_list.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/log/logging.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/common/mail_pcre_read.h"
#include "mailproxy/pop3/pop3_patterns.h"
#include "mailproxy/pop3/pop3_session.h"

namespace {

constexpr u8 kServer = kQELProxyDirection_FromServer;
constexpr u8 kInbox[] = {'I', 'N', 'B', 'O', 'X'};
constexpr u32 kInboxValidity = 1;

const u8* sUser(const QELProxyPOP3Context* pop3)
{
    // The cache takes an empty user as a key, never a missing one.
    static const u8 kEmpty = 0;
    return pop3->mail.userName != nullptr ? pop3->mail.userName : &kEmpty;
}

QELError sSend(QELProxyPOP3Context* pop3, const char* command)
{
    return QELProxyMailSendBufferFlush(&pop3->mail, kQELProxyDirection_ToServer, command,
                                       static_cast<u32>(std::strlen(command)));
}

// Reads the next line of a listing; `end` tells the listing's "." line.
QELError sReadListingLine(QELProxyPOP3Context* pop3, u32 pattern, const char* item,
                          QELProxyMailMatch* number, QELProxyMailMatch* value, bool* end)
{
    QELProxyMailMatch endOfData{};
    const QELError err = QELProxyMailMatchPCREReadLine(
        &pop3->mail, kServer, QELProxyPOP3Pattern(pattern), "m:msgNumber", number, item, value,
        "m:endOfData", &endOfData, nullptr);
    *end = err == kQELError_NoErr && endOfData.start >= 0;
    return err;
}

QELError sReadCount(QELProxyPOP3Context* pop3)
{
    QELError err = sSend(pop3, "STAT\r\n");
    QELProxyMailMatch count{};
    if (err == kQELError_NoErr)
        err = QELProxyMailMatchPCREReadLine(&pop3->mail, kServer,
                                            QELProxyPOP3Pattern(kQELProxyPOP3Pattern_STATReply),
                                            "m:msgCount", &count, nullptr);
    if (err != kQELError_NoErr)
        return err;
    const i32 value = QELProxyPOP3ParseNumber(
        QELProxyPOP3RangeBytes(pop3, kServer, count), QELProxyPOP3RangeLength(count));
    QELProxyMailConsumeReadBuffer(&pop3->mail, kServer);
    if (value == INT32_MAX)
        return kQELError_BadParameters;
    pop3->messageCount = static_cast<u32>(value);
    pop3->statNeeded = 0;
    return kQELError_NoErr;
}

QELError sMakeEntries(QELProxyPOP3Context* pop3)
{
    const size_t count = pop3->messageCount;
    // The count is the server's word: a list it cannot hold is refused
    // before the server makes the proxy reserve gigabytes for nothing.
    if (count > kQELProxyPOP3MaxMessages)
        return kQELError_OutOfMemory;
    auto* entries = static_cast<QELProxyPOP3MessageEntry*>(
        std::calloc(count > 0 ? count : 1, sizeof(QELProxyPOP3MessageEntry)));
    if (entries == nullptr)
        return kQELError_OutOfMemory;
    pop3->messages = entries;
    return kQELError_NoErr;
}

QELError sReadUIDs(QELProxyPOP3Context* pop3)
{
    for (;;) {
        QELProxyMailMatch number{}, uid{};
        bool end = false;
        const QELError err =
            sReadListingLine(pop3, kQELProxyPOP3Pattern_UIDLLine, "m:uid", &number, &uid, &end);
        if (err != kQELError_NoErr || end)
            return err;
        QELProxyPOP3MessageEntry* entry = QELProxyPOP3Entry(
            pop3, QELProxyPOP3ParseNumber(QELProxyPOP3RangeBytes(pop3, kServer, number),
                                          QELProxyPOP3RangeLength(number)));
        if (entry == nullptr)
            return kQELError_MatchNotFound;
        const u32 length = QELProxyPOP3RangeLength(uid);
        const u32 kept = length < kQELProxyPOP3UIDLimit ? length : kQELProxyPOP3UIDLimit;
        std::memcpy(entry->uid, QELProxyPOP3RangeBytes(pop3, kServer, uid), kept);
        entry->uid[kept] = 0;
        entry->deleted = 0;
        // A listing that names a number twice must not leave the first
        // hold behind: that message could never leave the cache again.
        QELProxyMailCacheUnlockMessage(entry->cachedMessage);
        entry->cachedMessage = QELProxyPOP3LookUpCached(pop3, *entry);
        QELProxyMailConsumeReadBuffer(&pop3->mail, kServer);
    }
}

QELError sReadUIDL(QELProxyPOP3Context* pop3)
{
    bool positive = false;
    QELError err = sSend(pop3, "UIDL\r\n");
    if (err == kQELError_NoErr)
        err = QELProxyPOP3ReadServerReply(pop3, 0, &positive);
    if (err != kQELError_NoErr)
        return err;
    QELProxyMailConsumeReadBuffer(&pop3->mail, kServer);
    if (!positive) {
        pop3->uidlSupported = 0;
        return QELProxyPOP3DeleteCachedInbox(pop3, 0);
    }
    err = sReadUIDs(pop3);
    // What the server no longer lists nobody holds: it left the mailbox.
    if (err == kQELError_NoErr)
        err = QELProxyPOP3DeleteCachedInbox(pop3, 1);
    return err;
}

QELError sReadSizes(QELProxyPOP3Context* pop3)
{
    bool positive = false;
    QELError err = sSend(pop3, "LIST\r\n");
    if (err == kQELError_NoErr)
        err = QELProxyPOP3ReadServerReply(pop3, 0, &positive);
    if (err == kQELError_NoErr && !positive)
        err = kQELError_BadServerReply;
    QELProxyMailConsumeReadBuffer(&pop3->mail, kServer);
    while (err == kQELError_NoErr) {
        QELProxyMailMatch number{}, size{};
        bool end = false;
        err = sReadListingLine(pop3, kQELProxyPOP3Pattern_LISTLine, "m:msgSize", &number, &size,
                               &end);
        if (err != kQELError_NoErr)
            break;
        if (end) {
            pop3->mail.state = kQELProxyPOP3State_Transaction;
            break;
        }
        QELProxyPOP3MessageEntry* entry = QELProxyPOP3Entry(
            pop3, QELProxyPOP3ParseNumber(QELProxyPOP3RangeBytes(pop3, kServer, number),
                                          QELProxyPOP3RangeLength(number)));
        if (entry == nullptr)
            err = kQELError_MatchNotFound;
        else
            entry->size = static_cast<u32>(QELProxyPOP3ParseNumber(
                QELProxyPOP3RangeBytes(pop3, kServer, size), QELProxyPOP3RangeLength(size)));
        QELProxyMailConsumeReadBuffer(&pop3->mail, kServer);
    }
    return err;
}

QELError sBuild(QELProxyPOP3Context* pop3)
{
    QELError err = pop3->statNeeded ? sReadCount(pop3) : kQELError_NoErr;
    if (err == kQELError_NoErr)
        err = sMakeEntries(pop3);
    if (err == kQELError_NoErr)
        err = sReadUIDL(pop3);
    if (err == kQELError_NoErr)
        err = sReadSizes(pop3);
    return err;
}

} // namespace

u32 QELProxyPOP3ClientSize(const QELProxyPOP3MessageEntry& entry)
{
    return entry.cachedMessage != nullptr ? entry.cachedMessage->dataLength : entry.size;
}

i32 QELProxyPOP3ParseNumber(const u8* digits, u32 length)
{
    i64 value = 0;
    for (u32 i = 0; i < length && digits != nullptr; ++i) {
        if (digits[i] < '0' || digits[i] > '9')
            break;
        value = value * 10 + (digits[i] - '0');
        if (value >= INT32_MAX)
            return INT32_MAX;
    }
    return static_cast<i32>(value);
}

QELProxyPOP3MessageEntry* QELProxyPOP3Entry(QELProxyPOP3Context* pop3, i64 number)
{
    if (pop3->messages == nullptr || number < 1 || number > i64{pop3->messageCount})
        return nullptr;
    return &pop3->messages[number - 1];
}

QELProxyMailCacheMessage* QELProxyPOP3LookUpCached(QELProxyPOP3Context* pop3,
                                                   const QELProxyPOP3MessageEntry& entry)
{
    return QELProxyMailCacheRetrieveAndLockMessage(
        &pop3->mail.header, sUser(pop3), pop3->mail.userNameLength, kInbox, sizeof kInbox,
        reinterpret_cast<const u8*>(entry.uid), static_cast<u32>(std::strlen(entry.uid)));
}

QELError QELProxyPOP3AddCached(QELProxyPOP3Context* pop3, QELProxyPOP3MessageEntry& entry,
                               QELIOVec* content, u8 decoded, u8 dontCache)
{
    QELProxyMailCacheMessage* message = nullptr;
    const QELError err = QELProxyMailCacheAddAndLockMessage(
        &pop3->mail.header, sUser(pop3), pop3->mail.userNameLength, kInbox, sizeof kInbox,
        kInboxValidity, reinterpret_cast<const u8*>(entry.uid),
        static_cast<u32>(std::strlen(entry.uid)), content, decoded, dontCache, &message);
    if (err == kQELError_NoErr) {
        QELProxyMailCacheUnlockMessage(entry.cachedMessage);
        entry.cachedMessage = message;
    }
    return err;
}

QELError QELProxyPOP3DeleteCachedInbox(QELProxyPOP3Context* pop3, u8 unlockedOnly)
{
    return QELProxyMailCacheDeleteMessagesInMailbox(&pop3->mail.header, sUser(pop3),
                                                    pop3->mail.userNameLength, kInbox,
                                                    sizeof kInbox, unlockedOnly);
}

QELError QELProxyPOP3BuildMessageList(QELProxyPOP3Context* pop3)
{
    const QELError err = sBuild(pop3);
    if (err != kQELError_NoErr)
        pop3->mail.state = kQELProxyMailStateClosing;
    return err;
}

QELError QELProxyPOP3CloseMessageList(QELProxyPOP3Context* pop3)
{
    for (u32 i = 0; pop3->messages != nullptr && i < pop3->messageCount; ++i) {
        QELProxyPOP3MessageEntry& entry = pop3->messages[i];
        if (entry.deleted && entry.cachedMessage != nullptr) {
            QELProxyMailCacheUnlockMessage(entry.cachedMessage);
            entry.cachedMessage = nullptr;
        }
    }
    return QELProxyPOP3DeleteCachedInbox(pop3, 1);
}

void QELProxyPOP3FreeMessageList(QELProxyPOP3Context* pop3)
{
    for (u32 i = 0; pop3->messages != nullptr && i < pop3->messageCount; ++i)
        QELProxyMailCacheUnlockMessage(pop3->messages[i].cachedMessage);
    const bool hadList = pop3->messages != nullptr;
    std::free(pop3->messages);
    pop3->messages = nullptr;
    pop3->messageCount = 0;
    // Message numbers and empty keys mean nothing to a later connection.
    if (hadList && !pop3->uidlSupported)
        QELProxyPOP3DeleteCachedInbox(pop3, 0);
}
