#include "core/service/service_table.h"

#include "core/service/proxy_context.h"
#include "core/service/service_registry.h"

namespace {

struct FixedRow {
    u16 service;
    const char* name;
};

// Searched in this order.
constexpr FixedRow sServiceInfoTable[kQELProxyServiceRowCount] = {
    {kQELProxyService_SMTP, "SMTP"},
    {kQELProxyService_POP3, "POP3"},
    {kQELProxyService_IMAP4, "IMAP4"},
    {kQELProxyService_IMAP4b, "IMAP4b"},
    {kQELProxyService_Debug, "Debug"},
    {kQELProxyService_MsgWorkOnly, "MsgWorkOnly"},
    {kQELProxyService_OSCAR, "OSCAR"},
    {kQELProxyService_OSCARDC, "OSCARDC"},
};

// The new-context routine of a row whose layer is not built in.
QELError sServiceNotAvailable(QELProxyContext* /*context*/)
{
    return kQELError_NotAvailable;
}

} // namespace

QELProxyServiceInfo QELProxyServiceRow(u16 row)
{
    const FixedRow& fixed = sServiceInfoTable[row];
    QELProxyServiceInfo info{fixed.service, sizeof(QELProxyContext), fixed.name, nullptr, nullptr,
                             sServiceNotAvailable, nullptr, nullptr, nullptr};
    if (const QELProxyServiceRoutines* routines = QELProxyRegisteredService(row)) {
        info.contextSize = routines->contextSize;
        info.init = routines->init;
        info.cleanup = routines->cleanup;
        info.newContext = routines->newContext;
        info.freeContext = routines->freeContext;
        info.filterStream = routines->filterStream;
        info.idle = routines->idle;
    }
    return info;
}

int QELProxyFindServiceRow(u16 service)
{
    for (u16 row = 0; row < kQELProxyServiceRowCount; ++row) {
        if (sServiceInfoTable[row].service == service)
            return row;
    }
    return -1;
}
