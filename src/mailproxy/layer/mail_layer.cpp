// The mail layer's start and stop, and their registration with the core.
#include "mailproxy/layer/mail_layer.h"

#include "core/service/service_registry.h"
#include "mailproxy/cache/message_cache.h"
#include "mailproxy/common/mail_patterns.h"
#include "mailproxy/smtp/store_and_proxy.h"

QELError QELProxyMailInit()
{
    QELError err = QELProxyMailCacheInit();
    if (err == kQELError_NoErr)
        err = QELProxyMailCompilePatterns();
    if (err != kQELError_NoErr)
        QELProxyMailCleanup();
    return err;
}

void QELProxyMailCleanup()
{
    QELProxyMailCacheCleanup();
    QELProxyMailFreePatterns();
    QELProxySMTPShutdown();
}

namespace {

constexpr QELProxyMailLayerHooks kHooks = {&QELProxyMailInit, &QELProxyMailCleanup};

// Registered while the library loads, before the host's first initialisation.
const struct Registration {
    Registration() { QELProxyRegisterMailLayer(&kHooks); }
} sRegistration;

} // namespace
