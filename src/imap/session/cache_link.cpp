#include "imap/session/cache_link.h"

#include "core/journal/journal.h"
#include "imap/cache/imap_cache.h"

namespace QELProxy {

QELError StartIMAPCache(long long quota, unsigned long purgePercent)
{
    return QELProxyIMAPCacheInit(quota, purgePercent);
}

QELError StopIMAPCache()
{
    return QELProxyIMAPCacheCleanup(nullptr, nullptr);
}

IMAPCacheDump LogIMAPCacheToJournal() noexcept
{
    try {
        const IMAPCacheRootLock root;
        IMAPCacheSite* site = root.Site();
        if (site == nullptr)
            return IMAPCacheDump::NoSite;
        site->Log(QELDBG_GetJournal());
        return IMAPCacheDump::Logged;
    } catch (...) {
        return IMAPCacheDump::Failed;
    }
}

} // namespace QELProxy
