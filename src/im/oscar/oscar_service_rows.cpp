// Registers the two OSCAR service rows, 5190 "OSCAR" and 4443 "OSCARDC",
// with the same routines. No routine lets an exception out.
#include "core/service/service_registry.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_service.h"

namespace {

template <typename Call>
QELError sGuard(Call call)
{
    try {
        return call();
    } catch (...) {
        return kQELError_OutOfMemory;
    }
}

QELError sInit()
{
    return sGuard([] { return QELProxyOSCARInit(); });
}

QELError sCleanup()
{
    return sGuard([] { return QELProxyOSCARCleanup(); });
}

QELError sNewContext(QELProxyContext* context)
{
    return sGuard([context] { return QELProxyOSCARNewContext(context); });
}

// The registry's free routine returns nothing.
void sFreeContext(QELProxyContext* context)
{
    sGuard([context] { return QELProxyOSCARFreeContext(context); });
}

QELError sFilterStream(QELProxyContext* context)
{
    return sGuard([context] { return QELProxyOSCARFilterStream(context); });
}

const QELProxyServiceRoutines kOSCARRoutines = {
    sizeof(QELProxyOSCARContext), sInit, sCleanup, sNewContext, sFreeContext, sFilterStream, nullptr,
};

const QELProxyServiceRegistrar sOSCAR(kQELProxyService_OSCAR, kOSCARRoutines);
const QELProxyServiceRegistrar sOSCARDC(kQELProxyService_OSCARDC, kOSCARRoutines);

} // namespace
