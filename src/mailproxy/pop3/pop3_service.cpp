// The POP3 service row: pattern compilation, context creation and release,
// and the session as the filter routine.
#include "core/service/service_registry.h"
#include "mailproxy/pop3/pop3_patterns.h"
#include "mailproxy/pop3/pop3_session.h"

namespace {

QELError sNewContext(QELProxyContext* context)
{
    const QELError err = QELProxyMailInitializeContextData(context);
    if (err != kQELError_NoErr)
        return err;
    QELProxyPOP3Context* pop3 = QELProxyPOP3ContextOf(context);
    pop3->mechanism = 0;
    pop3->uidlSupported = 1;
    pop3->statNeeded = 1;
    pop3->messageCount = 0;
    pop3->messages = nullptr;
    return kQELError_NoErr;
}

void sFreeContext(QELProxyContext* context)
{
    QELProxyPOP3Context* pop3 = QELProxyPOP3ContextOf(context);
    QELProxyPOP3FreeMessageList(pop3);
    QELProxyPOP3FreeAuthenticationData(pop3);
    QELProxyMailFreeContextData(context);
}

constexpr QELProxyServiceRoutines kPOP3 = {
    sizeof(QELProxyPOP3Context),
    &QELProxyPOP3Init,
    &QELProxyPOP3Cleanup,
    &sNewContext,
    &sFreeContext,
    &QELProxyPOP3FilterStream,
    nullptr, // idle
};

const QELProxyServiceRegistrar sRow(kQELProxyService_POP3, kPOP3);

} // namespace
