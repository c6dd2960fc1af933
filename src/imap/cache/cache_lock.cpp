#include "imap/cache/cache_lock.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <vector>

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

// The locks this thread holds, in the order taken (a handful at most).
thread_local std::vector<HeldLock> tHeld;

std::vector<HeldLock>::iterator FindHeld(const void* mutex)
{
    return std::find_if(tHeld.begin(), tHeld.end(),
                        [mutex](const HeldLock& held) { return held.mutex == mutex; });
}

void NoteTaken(const void* mutex, CacheLockRank rank, bool tried)
{
    const CacheLockRankHandler handler = gRankHandler.load(std::memory_order_acquire);
    if (handler == nullptr)
        return;
    auto held = FindHeld(mutex);
    if (held != tHeld.end()) {
        ++held->depth;
        return;
    }
    if (!tried) {
        for (const HeldLock& other : tHeld) {
            if (other.rank >= rank) {
                handler(other.rank, rank);
                break;
            }
        }
    }
    tHeld.push_back({mutex, rank, 1});
}

void NoteReleased(const void* mutex)
{
    auto held = FindHeld(mutex);
    if (held != tHeld.end() && --held->depth == 0)
        tHeld.erase(held);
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
