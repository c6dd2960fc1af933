// Making and dropping the process-wide cache, and the root lock that keeps a
// reader of the root from seeing the site go while it uses it.
#include <pthread.h>

#include "imap/cache/imap_cache.h"
#include "imap/frame/exception.h"

namespace QELProxy {

namespace {

pthread_mutex_t gRootLock = PTHREAD_MUTEX_INITIALIZER;

template <class F>
QELError sCacheEntry(F&& work) noexcept
{
    try {
        return work();
    } catch (const QELException& e) {
        return e.code();
    } catch (...) {
        return kQELError_OutOfMemory;
    }
}

} // namespace

IMAPCacheRootLock::IMAPCacheRootLock() noexcept
{
    CacheRankedLock(&gRootLock, CacheLockRank::Root);
}

IMAPCacheRootLock::~IMAPCacheRootLock()
{
    CacheRankedUnlock(&gRootLock);
}

IMAPCacheSite* IMAPCacheRootLock::Site() const noexcept
{
    return gQELProxyIMAPCacheSite.load(std::memory_order_acquire);
}

} // namespace QELProxy

using namespace QELProxy;

QELError QELProxyIMAPCacheInit(long long quota, unsigned long purgePercent)
{
    return sCacheEntry([&]() -> QELError {
        IMAPCacheRootLock root;
        if (root.Site() != nullptr)
            return 0;
        IMAPCacheSite* site = nullptr;
        IMAPCacheSite::MakeSite(quota, purgePercent, &site);
        gQELProxyIMAPCacheSite.store(site, std::memory_order_release);
        return 0;
    });
}

QELError QELProxyIMAPCacheCleanup(QELProxyEventHandlerProc handler, void* userValue)
{
    return sCacheEntry([&]() -> QELError {
        IMAPCacheSite* site = nullptr;
        {
            IMAPCacheRootLock root;
            site = gQELProxyIMAPCacheSite.exchange(nullptr, std::memory_order_acq_rel);
        }
        if (site == nullptr)
            return 0;
        // With a handler the tree is to be saved through it first, once the
        // records can be written; until then it is dropped unsaved.
        (void)handler;
        (void)userValue;
        IMAPCacheSite::DeleteSite(site);
        return 0;
    });
}
