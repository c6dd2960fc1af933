// The cache's process-wide state, its scoped lock hold, the insertion-order
// lists and the allocations an add makes.
#include "mailproxy/cache/cache_store.h"

#include <cstdlib>

#include "QELerrors.h"
#include "core/log/locks.h"
#include "mailproxy/cache/cache_test_seams.h"

QELProxyMailCacheState gQELProxyMailCache;

u64 QELProxyMailCacheSize()
{
    return gQELProxyMailCache.size.load(std::memory_order_relaxed);
}

QELProxyMailCacheHold::QELProxyMailCacheHold(Mode mode, bool evenClosed)
{
    void* lock = gQELProxyMailCache.lock.load(std::memory_order_acquire);
    if (lock == nullptr) {
        fError = kQELError_CacheLockMissing;
        return;
    }
    fError = mode == Mode::Write ? QELProxyLockReaderWriterLockForWriting(lock)
                                 : QELProxyLockReaderWriterLockForReading(lock);
    if (fError != kQELError_NoErr)
        return;
    if (!evenClosed && !gQELProxyMailCache.open) {
        QELProxyUnlockReaderWriterLock(lock);
        fError = kQELError_CacheLockMissing;
        return;
    }
    fLock = lock;
}

QELProxyMailCacheHold::~QELProxyMailCacheHold()
{
    if (fLock != nullptr)
        QELProxyUnlockReaderWriterLock(fLock);
}

QELProxyMailCacheList& QELProxyMailCacheListOf(const QELProxyMailCacheMessage* message)
{
    if (message->deletePending)
        return gQELProxyMailCache.pending;
    return message->decoded ? gQELProxyMailCache.decoded : gQELProxyMailCache.notDecoded;
}

void QELProxyMailCacheListAppend(QELProxyMailCacheList& list, QELProxyMailCacheMessage* message)
{
    message->next = nullptr;
    message->previous = list.tail;
    if (list.tail != nullptr)
        list.tail->next = message;
    else
        list.head = message;
    list.tail = message;
}

void QELProxyMailCacheListUnlink(QELProxyMailCacheList& list, QELProxyMailCacheMessage* message)
{
    (message->previous != nullptr ? message->previous->next : list.head) = message->next;
    (message->next != nullptr ? message->next->previous : list.tail) = message->previous;
    message->next = nullptr;
    message->previous = nullptr;
}

bool QELProxyMailCacheAllocationFails()
{
    return QELProxyMailCacheTestFailAllocation != nullptr && QELProxyMailCacheTestFailAllocation();
}

void* QELProxyMailCacheAlloc(size_t bytes)
{
    if (QELProxyMailCacheAllocationFails())
        return nullptr;
    return std::malloc(bytes != 0 ? bytes : 1);
}
