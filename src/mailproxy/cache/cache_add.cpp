// Storing a message: the levels it needs, the replacement of an equal key,
// the hand-over of the vector's bytes, and the limit enforced afterwards.
// An add that fails leaves the cache and the caller's vector as they were.
#include <cstdlib>
#include <cstring>

#include "QELerrors.h"
#include "core/log/locks.h"
#include "core/log/logging.h"
#include "mailproxy/cache/cache_store.h"

namespace {

// The record with its key and its own lock, read-locked for the caller. Made
// before the cache lock is taken: the lock's creation may log.
QELError sMakeMessage(const u8* key, u32 keyLength, u8 decoded, QELProxyMailCacheMessage** out)
{
    auto* message = static_cast<QELProxyMailCacheMessage*>(
        QELProxyMailCacheAlloc(sizeof(QELProxyMailCacheMessage)));
    if (message == nullptr)
        return kQELError_OutOfMemory;
    *message = {};
    message->keyLength = keyLength;
    message->decoded = decoded != 0;
    message->key = static_cast<u8*>(QELProxyMailCacheAlloc(keyLength));
    QELError err = message->key != nullptr ? kQELError_NoErr : kQELError_OutOfMemory;
    if (err == kQELError_NoErr && keyLength != 0)
        std::memcpy(message->key, key, keyLength);
    if (err == kQELError_NoErr)
        err = QELProxyMailCacheAllocationFails() ? kQELError_OutOfMemory
                                                 : QELProxyInitReaderWriterLock(&message->lock);
    // A fresh lock nobody else can see: the try always succeeds. Under the
    // cache lock message locks are only ever tried, so that an unlock, which
    // holds the message while it takes the cache lock, never meets a waiter
    // in the other order.
    if (err == kQELError_NoErr && !QELProxyTryLockingReaderWriterLockForReading(message->lock))
        err = kQELError_Busy;
    if (err != kQELError_NoErr) {
        QELProxyMailCacheDestroyMessage(message);
        return err;
    }
    *out = message;
    return kQELError_NoErr;
}

// The vector's bytes as a buffer of our own; an empty vector gives one byte
// of length 0. On failure the vector is unchanged.
QELError sClaimData(QELIOVec* data, u8** bytes, u32* length)
{
    if (QELProxyMailCacheAllocationFails())
        return kQELError_OutOfMemory;
    QELError err = QELIOVecClaimData(data, bytes, length);
    if (err == kQELError_NoErr && *bytes == nullptr) {
        *bytes = static_cast<u8*>(QELProxyMailCacheAlloc(1));
        *length = 0;
        err = *bytes != nullptr ? kQELError_NoErr : kQELError_OutOfMemory;
    }
    return err;
}

// Puts the message into its mailbox in place of an equal one. The tree only
// swaps the entry, so the old message goes by the deletion rule, and only
// once nothing can fail any more.
QELError sInsert(QELProxyMailCacheMailbox* mailbox, QELProxyMailCacheMessage* message,
                 QELIOVec* data)
{
    void* old = QELProxyTreeSearch(&mailbox->messages, QELProxyMailCacheCompareMessages, message);
    if ((old == nullptr && QELProxyMailCacheAllocationFails()) ||
        QELProxyTreeAdd(&mailbox->messages, QELProxyMailCacheCompareMessages, message, nullptr) ==
            nullptr)
        return kQELError_OutOfMemory;
    const QELError err = sClaimData(data, &message->data, &message->dataLength);
    if (err != kQELError_NoErr) {
        if (old != nullptr)
            QELProxyTreeAdd(&mailbox->messages, QELProxyMailCacheCompareMessages, old, nullptr);
        else
            QELProxyTreeDelete(&mailbox->messages, QELProxyMailCacheCompareMessages, message,
                               nullptr);
        return err;
    }
    if (old != nullptr)
        QELProxyMailCacheDeleteByRule(old);
    message->mailbox = mailbox;
    QELProxyMailCacheListAppend(QELProxyMailCacheListOf(message), message);
    gQELProxyMailCache.size.fetch_add(
        u64{message->keyLength} + message->dataLength + kQELProxyMailCacheMessageOverhead,
        std::memory_order_relaxed);
    ++mailbox->messageCount;
    return kQELError_NoErr;
}

// Under the cache's write lock.
QELError sStore(const QELProxyMailCachePath& path, u32 validity, QELProxyMailCacheMessage* message,
                QELIOVec* data, u8 dontCache)
{
    QELProxyMailCacheMailbox* mailbox = nullptr;
    QELError err = QELProxyMailCacheFindOrCreateMailbox(path, validity, &mailbox);
    if (err != kQELError_NoErr)
        return err;
    err = sInsert(mailbox, message, data);
    if (err != kQELError_NoErr) {
        QELProxyMailCacheRemoveEmptyLevels(mailbox);
        return err;
    }
    mailbox->validity = validity;
    // Out of the tree at once; the caller's hold keeps it until the unlock.
    if (dontCache) {
        QELProxyTreeDelete(&mailbox->messages, QELProxyMailCacheCompareMessages, message, nullptr);
        QELProxyMailCacheDeleteByRule(message);
    }
    return kQELError_NoErr;
}

} // namespace

QELError QELProxyMailCacheAddAndLockMessage(QELProxyContextRef context, const u8* user,
                                            u32 userLength, const u8* mailbox,
                                            u32 mailboxLength, u32 validity, const u8* key,
                                            u32 keyLength, QELIOVec* data, u8 decoded,
                                            u8 dontCache, QELProxyMailCacheMessage** message)
{
    if (message != nullptr)
        *message = nullptr;
    QELProxyMailCachePath path{};
    QELError err =
        QELProxyMailCacheMakePath(context, user, userLength, mailbox, mailboxLength, &path);
    if (err == kQELError_NoErr && (key == nullptr || data == nullptr || message == nullptr))
        err = kQELError_BadParameters;
    // Flattening may need memory: done before the lock, and the vector still
    // owns its bytes if anything later fails.
    if (err == kQELError_NoErr)
        err = QELIOVecPeekData(data, nullptr, nullptr);
    QELProxyMailCacheMessage* made = nullptr;
    if (err == kQELError_NoErr)
        err = sMakeMessage(key, keyLength, decoded, &made);
    if (IsQELError_Log(err, "MailCache error: add1"))
        return err;

    {
        QELProxyMailCacheHold hold(QELProxyMailCacheHold::Mode::Write);
        err = hold.error();
        if (err == kQELError_NoErr)
            err = sStore(path, validity, made, data, dontCache);
    }
    if (IsQELError_Log(err, "MailCache error: add2")) {
        QELProxyUnlockReaderWriterLock(made->lock);
        QELProxyMailCacheDestroyMessage(made);
        return err;
    }
    *message = made;
    QELProxyMailCacheCheckMessageCacheLimit();
    return kQELError_NoErr;
}
