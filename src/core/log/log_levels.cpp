#include "core/log/log_levels.h"

#include <algorithm>

#include "core/service/proxy_context.h"

std::atomic<u8> gGlobalLogLevel{kQELProxyLogLevel_Standard};
std::atomic<u8> gInvalidLogLevel{kQELProxyLogLevel_Standard};

u8 QELProxyEffectiveLogLevel(const QELProxyContext* context)
{
    const u8 own = context != nullptr
                       ? __atomic_load_n(&context->logLevel, __ATOMIC_RELAXED)
                       : gInvalidLogLevel.load(std::memory_order_relaxed);
    return std::max(gGlobalLogLevel.load(std::memory_order_relaxed), own);
}
