// The command loop, not built yet: a connection ends at once.
#include "im/oscar/oscar_loop.h"

#include "im/oscar/oscar_test_seams.h"

QELError sHandleClientCommand(QELProxyContext* context)
{
    if (QELimTestHandleClientCommand != nullptr)
        return QELimTestHandleClientCommand(context);
    return kQELError_NotAvailable;
}
