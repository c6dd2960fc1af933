// The process-wide size limit of the classic message cache, set by the host.
// With the object-based IMAP proxy in use ("new-imap") the host's value is
// that proxy's cache quota and the classic cache keeps at most 10 MiB.
#include <algorithm>
#include <atomic>

#include "core/service/service_registry.h"
#include "core/service/tuning_options.h"
#include "mailproxy/cache/message_cache.h"
#include "core/entry_guard.h"

namespace {

constexpr u32 kInitialLimit = 0x8000000;          // 128 MiB
constexpr u32 kLimitBesideIMAPCache = 0xA00000;   // 10 MiB

// Eviction reads it on connection threads.
std::atomic<u32> sClassicCacheLimit{kInitialLimit};

} // namespace

static void sSetMaxMessageCacheSize(u32 bytes)
{
    u32 limit = bytes;
    if (QELProxyGetEsotericOption(kQELProxyOption_NewIMAP) != 0) {
        // Without an IMAP cache there is no quota to set; that is no error.
        QELProxyIMAPCacheQuotaSetterCall(static_cast<i64>(bytes));
        limit = std::min(bytes, kLimitBesideIMAPCache);
    }
    sClassicCacheLimit.store(limit, std::memory_order_relaxed);
    QELProxyMailCacheCheckMessageCacheLimit();
}

void QELProxyMailSetMaxMessageCacheSize(u32 bytes)
{
    qel::Guarded([&] { sSetMaxMessageCacheSize(bytes); });
}

u32 QELProxyMailGetMaxMessageCacheSize()
{
    return sClassicCacheLimit.load(std::memory_order_relaxed);
}
