#include "imap/session/cache_link.h"

namespace QELProxy {

QELError StartIMAPCache(long long /*quota*/, unsigned long /*purgePercent*/)
{
    return kQELError_NoErr;
}

QELError StopIMAPCache()
{
    return kQELError_NoErr;
}

IMAPCacheDump LogIMAPCacheToJournal() noexcept
{
    return IMAPCacheDump::NoSite;
}

} // namespace QELProxy
