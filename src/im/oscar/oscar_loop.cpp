// The command loop, not built yet: a connection ends at once.
#include "im/oscar/oscar_loop.h"

QELError sHandleClientCommand(QELProxyContext* /*context*/)
{
    return kQELError_NotAvailable;
}
