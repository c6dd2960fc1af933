// The host's cache size as the IMAP cache's quota: the mail layer's size
// setter calls this while the object-based IMAP proxy is in use.
#include "QELerrors.h"
#include "core/log/logging.h"
#include "core/service/service_registry.h"
#include "imap/cache/imap_cache.h"

namespace QELProxy {

namespace {

QELError sSetIMAPCacheQuota(i64 bytes)
{
    // The root lock keeps a cleanup from destroying the site between the
    // read and the call: this caller holds no node of it.
    IMAPCacheRootLock root;
    IMAPCacheSite* site = root.Site();
    if (site == nullptr)
        return kQELError_BadParameters;
    site->SetMemoryQuota(bytes);
    _qelProxyLogDebug(nullptr, "cache: memory quota set to %lld bytes", (long long)bytes);
    return 0;
}

struct Registration {
    Registration() { QELProxyRegisterIMAPCacheQuotaSetter(&sSetIMAPCacheQuota); }
} sRegistration;

} // namespace

} // namespace QELProxy
