// Opening and closing the classic message cache. Its lock outlives every
// close, so that a connection still holding a message when the library stops
// can give it up safely later.
#include "mailproxy/cache/message_cache.h"

#include "QELerrors.h"
#include "core/log/locks.h"
#include "core/log/logging.h"
#include "mailproxy/cache/cache_store.h"

namespace {

// The lock, made on first use; a racing second one is thrown away.
QELError sLock(void** lock)
{
    *lock = gQELProxyMailCache.lock.load(std::memory_order_acquire);
    if (*lock != nullptr)
        return kQELError_NoErr;
    void* made = nullptr;
    const QELError err = QELProxyInitReaderWriterLock(&made);
    if (IsQELError_Log(err, "MailCache error: init1"))
        return err;
    void* expected = nullptr;
    if (!gQELProxyMailCache.lock.compare_exchange_strong(expected, made,
                                                         std::memory_order_acq_rel)) {
        QELProxyCleanupReaderWriterLock(made);
        made = expected;
    }
    *lock = made;
    return kQELError_NoErr;
}

} // namespace

QELError QELProxyMailCacheInit()
{
    void* lock = nullptr;
    QELError err = sLock(&lock);
    if (err == kQELError_NoErr)
        err = QELProxyLockReaderWriterLockForWriting(lock);
    if (IsQELError_Log(err, "MailCache error: init2"))
        return err;
    gQELProxyMailCache.open = true;
    QELProxyUnlockReaderWriterLock(lock);
    return kQELError_NoErr;
}

void QELProxyMailCacheCleanup()
{
    QELProxyMailCacheHold hold(QELProxyMailCacheHold::Mode::Write);
    if (hold.error() != kQELError_NoErr)
        return;
    gQELProxyMailCache.open = false;
    QELProxyMailCacheDropAllServers();
    // What is still held stays for its holders and no longer points into
    // the freed levels; their unlock frees it.
    for (QELProxyMailCacheMessage* message = gQELProxyMailCache.pending.head; message != nullptr;
         message = message->next)
        message->mailbox = nullptr;
}
