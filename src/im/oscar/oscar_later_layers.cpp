// Entries that later layers fill: presence and status, instant messages,
// buddy icons and file transfer. Until then each forwards unchanged.
#include "im/oscar/oscar_handlers.h"

QELError sSetUserInfo(QELProxyContext*, bool)
{
    return kQELError_NoErr;
}

QELError sSetStatus(QELProxyContext*, bool)
{
    return kQELError_NoErr;
}

QELError sParseSelfInfo(QELProxyContext*, QELProxyOSCARCmd*)
{
    return kQELError_NoErr;
}

QELError sParseStatusChange(QELProxyContext*, QELProxyOSCARCmd*)
{
    return kQELError_NoErr;
}

QELError sParseLocateService(QELProxyContext*, QELProxyOSCARCmd*)
{
    return kQELError_NoErr;
}

QELError sParseBuddyListService(QELProxyContext*, QELProxyOSCARCmd*)
{
    return kQELError_NoErr;
}

QELError sParseICBMService(QELProxyContext*, QELProxyOSCARCmd*)
{
    return kQELError_NoErr;
}

QELError sParseServerStoredBuddyIconsService(QELProxyContext*, QELProxyOSCARCmd*)
{
    return kQELError_NoErr;
}

QELError sParseOFT2Packet(QELProxyContext*, QELProxyOSCARCmd*)
{
    return kQELError_NoErr;
}
