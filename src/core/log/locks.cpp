// The library's recursive mutex and the re-entrant reader/writer lock.
#include "core/log/locks.h"

#include <atomic>
#include <cerrno>
#include <new>

#include "QELerrors.h"
#include "core/log/logging.h"
#include "core/log/os_errors.h"

namespace {

pthread_once_t sProxyLibThreadingOnce = PTHREAD_ONCE_INIT;
pthread_mutex_t sProxyLibMutex;

void sProxyLibThreadingInit()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&sProxyLibMutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

} // namespace

int QELProxyLockProxyLibMutex()
{
    pthread_once(&sProxyLibThreadingOnce, sProxyLibThreadingInit);
    return pthread_mutex_lock(&sProxyLibMutex);
}

int QELProxyUnlockProxyLibMutex()
{
    return pthread_mutex_unlock(&sProxyLibMutex);
}

// ---- Reader/writer lock -----------------------------------------------------

struct QELProxyReaderWriterLock {
    // The flag and the writer are read by other threads without the OS lock;
    // they can only match the calling thread when it set them itself.
    std::atomic<u8> writeHeld{0};
    u32 recursion = 0; // touched only by the writing thread
    std::atomic<pthread_t> writer{};
    pthread_rwlock_t lock;
};

namespace {

constexpr u32 kMaxRecursion = 0xFFFFFFFF;

QELProxyReaderWriterLock* sLock(void* lock)
{
    return static_cast<QELProxyReaderWriterLock*>(lock);
}

bool sHeldByMeForWriting(const QELProxyReaderWriterLock* rw)
{
    return rw->writeHeld.load(std::memory_order_relaxed) != 0 &&
           pthread_equal(rw->writer.load(std::memory_order_relaxed), pthread_self()) != 0;
}

// A nested hold by the writing thread.
QELError sReenter(QELProxyReaderWriterLock* rw)
{
    if (rw->recursion == kMaxRecursion)
        return _QELProxyOSToQELError(ENOMEM);
    ++rw->recursion;
    return kQELError_NoErr;
}

void sBecomeWriter(QELProxyReaderWriterLock* rw)
{
    rw->recursion = 1;
    rw->writer.store(pthread_self(), std::memory_order_relaxed);
    rw->writeHeld.store(1, std::memory_order_relaxed);
}

QELError sLockFailed(int osError, const char* text)
{
    const QELError err = _QELProxyOSToQELError(osError);
    _qelProxyLogCriticalQELError(nullptr, err, text);
    return err;
}

const char kLockForReadingFailed[] = "Unable to lock reader/writer lock for reading";
const char kLockForWritingFailed[] = "Unable to lock reader/writer lock for writing";

} // namespace

QELError QELProxyInitReaderWriterLock(void** lock)
{
    if (lock == nullptr)
        return kQELError_BadParameters;
    *lock = nullptr;
    auto* rw = new (std::nothrow) QELProxyReaderWriterLock;
    if (rw == nullptr) {
        _qelProxyLogCriticalQELError(nullptr, kQELError_OutOfMemory,
                                     "Unable to create reader/writer lock");
        return kQELError_OutOfMemory;
    }
    if (const int rc = pthread_rwlock_init(&rw->lock, nullptr); rc != 0) {
        delete rw;
        return sLockFailed(rc, "Unable to create reader/writer lock");
    }
    *lock = rw;
    return kQELError_NoErr;
}

QELError QELProxyCleanupReaderWriterLock(void* lock)
{
    if (lock == nullptr)
        return kQELError_NoErr;
    QELProxyReaderWriterLock* rw = sLock(lock);
    const int rc = pthread_rwlock_destroy(&rw->lock);
    delete rw;
    return rc == 0 ? kQELError_NoErr : sLockFailed(rc, "Unable to deallocate the reader/writer lock");
}

QELError QELProxyLockReaderWriterLockForReading(void* lock)
{
    if (lock == nullptr)
        return kQELError_BadParameters;
    QELProxyReaderWriterLock* rw = sLock(lock);
    if (sHeldByMeForWriting(rw)) {
        const QELError err = sReenter(rw);
        if (err != kQELError_NoErr)
            _qelProxyLogCriticalQELError(nullptr, err, kLockForReadingFailed);
        return err;
    }
    const int rc = pthread_rwlock_rdlock(&rw->lock);
    return rc == 0 ? kQELError_NoErr : sLockFailed(rc, kLockForReadingFailed);
}

QELError QELProxyLockReaderWriterLockForWriting(void* lock)
{
    if (lock == nullptr)
        return kQELError_BadParameters;
    QELProxyReaderWriterLock* rw = sLock(lock);
    if (sHeldByMeForWriting(rw)) {
        const QELError err = sReenter(rw);
        if (err != kQELError_NoErr)
            _qelProxyLogCriticalQELError(nullptr, err, kLockForWritingFailed);
        return err;
    }
    if (const int rc = pthread_rwlock_wrlock(&rw->lock); rc != 0)
        return sLockFailed(rc, kLockForWritingFailed);
    sBecomeWriter(rw);
    return kQELError_NoErr;
}

QELError QELProxyUnlockReaderWriterLock(void* lock)
{
    if (lock == nullptr)
        return kQELError_BadParameters;
    QELProxyReaderWriterLock* rw = sLock(lock);
    if (sHeldByMeForWriting(rw)) {
        if (--rw->recursion > 0)
            return kQELError_NoErr;
        rw->writeHeld.store(0, std::memory_order_relaxed);
    }
    const int rc = pthread_rwlock_unlock(&rw->lock);
    return rc == 0 ? kQELError_NoErr : sLockFailed(rc, "Unable to unlock reader/writer lock");
}

namespace {

// Try-locks report only true or false; a busy lock is no failure to log.
bool sTryLock(void* lock, bool forWriting)
{
    if (lock == nullptr)
        return false;
    QELProxyReaderWriterLock* rw = sLock(lock);
    const char* failed = forWriting ? kLockForWritingFailed : kLockForReadingFailed;
    if (sHeldByMeForWriting(rw)) {
        const QELError err = sReenter(rw);
        if (err != kQELError_NoErr)
            _qelProxyLogCriticalQELError(nullptr, err, failed);
        return err == kQELError_NoErr;
    }
    const int rc = forWriting ? pthread_rwlock_trywrlock(&rw->lock)
                              : pthread_rwlock_tryrdlock(&rw->lock);
    if (rc == 0) {
        if (forWriting)
            sBecomeWriter(rw);
        return true;
    }
    if (rc != EBUSY)
        sLockFailed(rc, failed);
    return false;
}

} // namespace

bool QELProxyTryLockingReaderWriterLockForReading(void* lock)
{
    return sTryLock(lock, false);
}

bool QELProxyTryLockingReaderWriterLockForWriting(void* lock)
{
    return sTryLock(lock, true);
}
