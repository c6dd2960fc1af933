// Handing cached messages out read-locked and taking them back. A message
// deleted while held is freed by the unlock of its last holder.
#include "QELerrors.h"
#include "core/log/locks.h"
#include "core/log/logging.h"
#include "mailproxy/cache/cache_store.h"

namespace {

// Under the write lock: gives up the hold of a message marked for deletion
// and frees it when that was the last one.
void sReleasePending(QELProxyMailCacheMessage* message)
{
    QELProxyMailCacheMailbox* mailbox = message->mailbox;
    QELProxyUnlockReaderWriterLock(message->lock);
    QELProxyMailCacheDeleteByRule(message);
    // Freed or not, the mailbox count tells whether the levels may go.
    if (mailbox != nullptr)
        QELProxyMailCacheRemoveEmptyLevels(mailbox);
}

} // namespace

QELProxyMailCacheMessage* QELProxyMailCacheRetrieveAndLockMessage(QELProxyContextRef context,
                                                                  const u8* user,
                                                                  u32 userLength,
                                                                  const u8* mailbox,
                                                                  u32 mailboxLength,
                                                                  const u8* key, u32 keyLength)
{
    QELProxyMailCachePath path{};
    if (key == nullptr ||
        QELProxyMailCacheMakePath(context, user, userLength, mailbox, mailboxLength, &path) !=
            kQELError_NoErr)
        return nullptr;
    QELProxyMailCacheHold hold(QELProxyMailCacheHold::Mode::Read);
    if (hold.error() != kQELError_NoErr) {
        // Not held: logging is safe.
        _qelProxyLogCriticalQELError(context, hold.error(),
                                     "Unable to look up a message in the message cache");
        return nullptr;
    }
    QELProxyMailCacheMailbox* found = QELProxyMailCacheFindMailbox(path);
    QELProxyMailCacheMessage* message =
        found != nullptr ? QELProxyMailCacheFindMessage(found, key, keyLength) : nullptr;
    // Only deletions write-lock a message, just for the moment of a try under
    // the write lock, so while we hold the cache lock no writer holds it and
    // the try succeeds: the wait the lock would allow never happens, and a
    // message lock is never waited for under the cache lock.
    if (message != nullptr && !QELProxyTryLockingReaderWriterLockForReading(message->lock))
        message = nullptr;
    return message;
}

void QELProxyMailCacheUnlockMessage(QELProxyMailCacheMessage* message)
{
    if (message == nullptr)
        return;
    // The pending mark is set under the cache lock: reading it under the
    // lock too keeps a deletion from marking the message between our look
    // and our release, which would leave it pending with no holder to free it.
    {
        QELProxyMailCacheHold hold(QELProxyMailCacheHold::Mode::Read, true);
        if (hold.error() != kQELError_NoErr)
            return; // the message stays locked
        if (!message->deletePending) {
            QELProxyUnlockReaderWriterLock(message->lock);
            return;
        }
    }
    // Marks are never taken back, so it is still pending once we hold the
    // lock for writing.
    QELProxyMailCacheHold hold(QELProxyMailCacheHold::Mode::Write, true);
    if (hold.error() == kQELError_NoErr)
        sReleasePending(message);
}
