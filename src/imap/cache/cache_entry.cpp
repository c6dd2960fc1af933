// Making and dropping the process-wide cache, and the root lock that keeps a
// reader of the root from seeing the site go while it uses it.
#include <pthread.h>

#include <cstdlib>

#include "QELsdk.h"
#include "core/service/proxy_context.h"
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

// Saves the tree through a temporary context that carries only an SDK
// context, the handler and the user value.
QELError sSaveTree(IMAPCacheSite* site, QELProxyEventHandlerProc handler, void* userValue)
{
    QELContext* sdk = nullptr;
    const QELError made = QELNewContext(kQELAPIVersion, &sdk);
    if (made != 0)
        return made;
    auto* header = static_cast<QELProxyContext*>(std::calloc(1, sizeof(QELProxyContext)));
    if (header == nullptr) {
        QELFreeContext(sdk);
        return kQELError_OutOfMemory;
    }
    header->sdkContext = sdk;
    header->handler = handler;
    header->userValue = userValue;
    const QELError result = sCacheEntry([&]() -> QELError {
        site->Serialize(header);
        return 0;
    });
    std::free(header);
    QELFreeContext(sdk);
    return result;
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
        const QELError saved = handler != nullptr ? sSaveTree(site, handler, userValue) : 0;
        const QELError dropped = sCacheEntry([&]() -> QELError {
            IMAPCacheSite::DeleteSite(site);
            return 0;
        });
        return saved != 0 ? saved : dropped;
    });
}
