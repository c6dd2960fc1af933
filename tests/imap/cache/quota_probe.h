// What the quota tests look at inside a site and its mailboxes: the purging
// flag, whether other threads can take the locks, a mailbox's busy flag and
// the timestamp counter.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "imap/cache/imap_cache.h"

namespace QELProxy {

// What the tests look at inside the site and its mailboxes.
struct IMAPCacheProbe {
    static bool Purging(IMAPCacheSite* site)
    {
        IMAPCacheMutex lock(&site->memoryLock_, true);
        return site->purging_;
    }
    static void SetBusy(IMAPCacheMailbox* mailbox, bool busy)
    {
        IMAPCacheMutex lock(&mailbox->lock_, true);
        mailbox->busy_ = busy;
    }
    static uint64_t NextTimestamp(IMAPCacheSite* site) { return site->PeekTimestampCounter(); }
    static CacheMutex* Lock(IMAPCacheMailbox* mailbox) { return &mailbox->lock_; }
    // Whether another thread can take each of these locks now.
    static bool FreeElsewhere(std::vector<CacheMutex*> mutexes)
    {
        bool free = true;
        std::thread([&] {
            for (CacheMutex* mutex : mutexes) {
                if (!CacheMutexTryLock(mutex)) {
                    free = false;
                    continue;
                }
                CacheMutexUnlock(mutex);
            }
        }).join();
        return free;
    }
    static bool SiteLocksFree(IMAPCacheSite* site)
    {
        return FreeElsewhere({&site->memoryLock_, &site->ageIndexLock_, &site->timestampLock_});
    }
};

} // namespace QELProxy
