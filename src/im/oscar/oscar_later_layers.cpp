// Entries that later layers fill: file transfer. Until then it forwards
// unchanged.
#include "im/oscar/oscar_handlers.h"

QELError sParseOFT2Packet(QELProxyContext*, QELProxyOSCARCmd*)
{
    return kQELError_NoErr;
}
