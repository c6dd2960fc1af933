// The cache's locks: recursive mutexes that carry their rank in the cache's
// lock order, a scoped lock over one of them, and the rank check.
//
// Order, outer to inner: the root lock, the site's server lock, a server, a
// user, a mailbox, the memory lock, the age-index lock, the timestamp lock.
// A thread that takes a lock of the same or an outer rank while it holds a
// different lock is about to deadlock against a thread that takes them the
// other way; the check reports that the first time it happens. Re-entering a
// held lock and try-locks are never reported (a purge try-locks mailboxes
// while it holds inner locks). The check runs in debug builds, where a
// report stops the process, and wherever a report handler is installed.
#pragma once

#include <pthread.h>

namespace QELProxy {

enum class CacheLockRank : int {
    Root = 0,
    SiteServers = 1,
    Server = 2,
    User = 3,
    Mailbox = 4,
    Memory = 5,
    AgeIndex = 6,
    Timestamp = 7,
};

struct CacheMutex {
    pthread_mutex_t mutex;
    CacheLockRank rank;
};

// Makes a recursive mutex of the given rank; any failure throws -11999.
void sInitMutex(CacheMutex* mutex, CacheLockRank rank);
void sDestroyMutex(CacheMutex* mutex) noexcept;

void CacheMutexLock(CacheMutex* mutex) noexcept;
void CacheMutexUnlock(CacheMutex* mutex) noexcept;
bool CacheMutexTryLock(CacheMutex* mutex) noexcept;

// The root lock is a plain mutex; these record it in the rank check.
void CacheRankedLock(pthread_mutex_t* mutex, CacheLockRank rank) noexcept;
void CacheRankedUnlock(pthread_mutex_t* mutex) noexcept;

// Called with the rank of the held lock and of the one asked for. Null puts
// the default back (checks only in debug builds, a report aborts). Returns
// the handler installed before.
using CacheLockRankHandler = void (*)(CacheLockRank held, CacheLockRank wanted);
CacheLockRankHandler SetCacheLockRankHandler(CacheLockRankHandler handler) noexcept;

// Scoped lock over one cache mutex.
class IMAPCacheMutex {
public:
    IMAPCacheMutex() noexcept = default;
    IMAPCacheMutex(CacheMutex* mutex, bool lockNow) noexcept : mutex_(mutex)
    {
        if (lockNow)
            Lock();
    }
    ~IMAPCacheMutex() { Unlock(); }
    IMAPCacheMutex(const IMAPCacheMutex&) = delete;
    IMAPCacheMutex& operator=(const IMAPCacheMutex&) = delete;

    void Lock() noexcept
    {
        if (!held_ && mutex_ != nullptr) {
            CacheMutexLock(mutex_);
            held_ = true;
        }
    }
    void Unlock() noexcept
    {
        if (held_) {
            CacheMutexUnlock(mutex_);
            held_ = false;
        }
    }
    bool TryLock() noexcept
    {
        if (!held_ && mutex_ != nullptr)
            held_ = CacheMutexTryLock(mutex_);
        return held_;
    }
    void ChangeMutex(CacheMutex* other) noexcept
    {
        Unlock();
        mutex_ = other;
    }
    bool IsHeld() const noexcept { return held_; }

private:
    CacheMutex* mutex_ = nullptr;
    bool held_ = false;
};

} // namespace QELProxy
