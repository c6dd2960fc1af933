// A peer connection that began protected is ended, never continued in
// clear, once its session is reset or cleared.
#include "im/oscar/oscar_peer_session.h"

#include "im/buddy/im_log.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_presence.h"
#include "im/oscar/oscar_service.h"

bool qelOSCARSessionProtects(const QELProxyIMBuddy* buddy)
{
    return buddy != nullptr && buddy->peerKey != 0 &&
           buddy->state == kQELProxyIMState_Established;
}

bool qelOSCARPeerProtected(QELProxyIMBuddyList* list, const char* peer)
{
    if (list == nullptr || peer == nullptr || peer[0] == '\0')
        return false;
    OSCARBuddyLookup lookup(list, peer);
    return qelOSCARSessionProtects(lookup.get());
}

void qelOSCARMarkPeerProtected(QELProxyContext* context)
{
    QELProxyOSCARPart(context)->peerProtected = 1;
}

bool qelOSCARSessionLost(QELProxyContext* context, const QELProxyIMBuddy* buddy)
{
    return QELProxyOSCARPart(context)->peerProtected != 0 && !qelOSCARSessionProtects(buddy);
}

QELError qelOSCARStopPeerConnection(QELProxyContext* context, u16 service, u32 logCode,
                                    const char* peer)
{
    QELProxyOSCARContext* oscar = QELProxyOSCARPart(context);
    qelProxyIMLog(context, 1, logCode, peer);
    qelOSCARSessionNotice(context, service, kOSCARNotice_WithheldKeyRefused,
                          oscar->im.ownScreenName, peer, 0);
    return kQELError_NotPermitted;
}
