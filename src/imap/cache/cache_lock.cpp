#include "imap/cache/cache_lock.h"

#include <atomic>
#include <cassert>
#include <cstdlib>

#include "QELerrors.h"
#include "core/log/locks.h"
#include "imap/frame/exception.h"

namespace QELProxy {

namespace {

#ifdef NDEBUG
constexpr CacheLockRankHandler kDefaultHandler = nullptr;
#else
void sAbortOnInversion(CacheLockRank, CacheLockRank)
{
    assert(!"IMAP cache lock taken against the lock order");
    std::abort();
}
constexpr CacheLockRankHandler kDefaultHandler = sAbortOnInversion;
#endif

std::atomic<CacheLockRankHandler> gRankHandler{kDefaultHandler};

struct HeldLock {
    const void* mutex;
    CacheLockRank rank;
    int depth;
};

// The locks this thread holds, in the order taken. A fixed array: taking a
// lock must never allocate (a lock taken while memory runs out would end
// the process). Nobody holds more than a handful; locks beyond the array
// are not checked.
constexpr int kMaxHeld = 32;
thread_local HeldLock tHeld[kMaxHeld];
thread_local int tHeldCount = 0;

HeldLock* FindHeld(const void* mutex)
{
    for (int i = 0; i < tHeldCount; ++i)
        if (tHeld[i].mutex == mutex)
            return &tHeld[i];
    return nullptr;
}

void NoteTaken(const void* mutex, CacheLockRank rank, bool tried)
{
    const CacheLockRankHandler handler = gRankHandler.load(std::memory_order_acquire);
    if (handler == nullptr)
        return;
    if (HeldLock* held = FindHeld(mutex)) {
        ++held->depth;
        return;
    }
    if (!tried) {
        for (int i = 0; i < tHeldCount; ++i) {
            if (tHeld[i].rank >= rank) {
                handler(tHeld[i].rank, rank);
                break;
            }
        }
    }
    if (tHeldCount < kMaxHeld)
        tHeld[tHeldCount++] = {mutex, rank, 1};
}

void NoteReleased(const void* mutex)
{
    HeldLock* held = FindHeld(mutex);
    if (held == nullptr || --held->depth != 0)
        return;
    const int at = int(held - tHeld);
    for (int i = at + 1; i < tHeldCount; ++i)
        tHeld[i - 1] = tHeld[i];
    --tHeldCount;
}

} // namespace

void sInitMutex(CacheMutex* mutex, CacheLockRank rank)
{
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0)
        QEL_THROW("sInitMutex", kQELError_OutOfMemory);
    const int typed = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    const int made = typed == 0 ? QELMutexCreate(&mutex->mutex, &attributes) : typed;
    pthread_mutexattr_destroy(&attributes);
    if (made != 0)
        QEL_THROW("sInitMutex", kQELError_OutOfMemory);
    mutex->rank = rank;
}

void sDestroyMutex(CacheMutex* mutex) noexcept
{
    QELMutexDestroy(&mutex->mutex);
}

void CacheMutexLock(CacheMutex* mutex) noexcept
{
    NoteTaken(mutex, mutex->rank, false);
    QELMutexLock(&mutex->mutex);
}

void CacheMutexUnlock(CacheMutex* mutex) noexcept
{
    QELMutexUnlock(&mutex->mutex);
    NoteReleased(mutex);
}

bool CacheMutexTryLock(CacheMutex* mutex) noexcept
{
    if (QELMutexTryLock(&mutex->mutex) != 0)
        return false;
    NoteTaken(mutex, mutex->rank, true);
    return true;
}

void CacheRankedLock(pthread_mutex_t* mutex, CacheLockRank rank) noexcept
{
    NoteTaken(mutex, rank, false);
    QELMutexLock(mutex);
}

void CacheRankedUnlock(pthread_mutex_t* mutex) noexcept
{
    QELMutexUnlock(mutex);
    NoteReleased(mutex);
}

CacheLockRankHandler SetCacheLockRankHandler(CacheLockRankHandler handler) noexcept
{
    return gRankHandler.exchange(handler != nullptr ? handler : kDefaultHandler,
                                 std::memory_order_acq_rel);
}

} // namespace QELProxy
