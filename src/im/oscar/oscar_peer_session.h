// The rule every peer connection (direct IM, file transfer) follows: one
// that began under a protected session never continues in clear. When that
// session is reset or cleared, the connection is ended instead of passing
// its further units unchanged.
#pragma once

#include "QELproxy.h"
#include "im/buddy/buddy_list.h"

struct QELProxyContext;

// IM log codes of a peer connection ended that way (category 1, peer name).
enum : u32 {
    kOSCARLog_DirectIMSessionLost = 51,
    kOSCARLog_FileTransferSessionLost = 52
};

// Whether the buddy's session protects now: its key is in and it is
// established.
bool qelOSCARSessionProtects(const QELProxyIMBuddy* buddy);
// The same for `peer` (normalized) of `list`, under the list's lock.
bool qelOSCARPeerProtected(QELProxyIMBuddyList* list, const char* peer);

// Marks the connection protected: a unit of it crossed protected.
void qelOSCARMarkPeerProtected(QELProxyContext* context);
// Whether a unit of the connection must not pass: the connection is
// protected and the peer's session (`buddy`, or none) no longer protects.
bool qelOSCARSessionLost(QELProxyContext* context, const QELProxyIMBuddy* buddy);

// Ends the connection: logs `logCode` with the peer's name, raises the
// notice of a withheld message (15) with `service`, and returns the code
// that makes the loop end filtering, so the host closes both sides.
QELError qelOSCARStopPeerConnection(QELProxyContext* context, u16 service, u32 logCode,
                                    const char* peer);
