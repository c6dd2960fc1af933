// The classic IMAP4 service row: pattern compilation at every library
// initialisation (whatever routes port 143), context creation and release.
#include "core/service/service_registry.h"
#include "mailproxy/imap4/imap4_context.h"
#include "mailproxy/imap4/imap4_patterns.h"
#include "mailproxy/imap4/imap4_session.h"

namespace {

constexpr QELProxyServiceRoutines kIMAP4 = {
    sizeof(QELProxyIMAP4Context),
    &QELProxyIMAP4Init,
    &QELProxyIMAP4Cleanup,
    &QELProxyIMAP4NewContext,
    &QELProxyIMAP4FreeContext,
    &QELProxyIMAP4FilterStream,
    nullptr, // idle
};

const QELProxyServiceRegistrar sRow(kQELProxyService_IMAP4, kIMAP4);

} // namespace
