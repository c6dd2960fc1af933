// The context of one OSCAR connection (rows 5190 "OSCAR" and 4443
// "OSCARDC"): the core header, the IM part, then the connection's own state.
#pragma once

#include <cstddef>

#include "QELproxy.h"
#include "core/service/proxy_context.h"
#include "im/buddy/im_context.h"

// What a connection turned out to be, learned from its traffic.
enum : u32 {
    kOSCARKind_New = 0,
    kOSCARKind_Login = 1,
    kOSCARKind_BOS = 2,
    kOSCARKind_DirectIM = 3,
    kOSCARKind_FileTransfer = 4,
    kOSCARKind_IconService = 5
};

// Option flags, replaced by the host's answer to every poll.
enum : u32 {
    kOSCAROption_Protection = 0x001,        // protect messages, rewrite presence
    kOSCAROption_ProfileBanner = 0x010,     // keep the client's profile, add the banner
    kOSCAROption_StatusText = 0x020,        // the available message shows the protection state
    kOSCAROption_AnnounceLegacy = 0x040,    // also announce the capability of table row 24
    kOSCAROption_BuddyIcons = 0x080,        // substitute icon hashes, offer icons to the host
    kOSCAROption_DirectConnections = 0x100, // handle direct IM and file-transfer proposals
    kOSCAROption_Reserved = 0x200,          // part of the default only
    kOSCAROption_Default = 0x3F1
};

// Bytes read from a side beyond the command that asked for them; the next
// read of that side hands them out first.
struct QELProxyOSCARPushBack {
    u8* bytes; // a block of the connection's SDK context, or none
    u32 length;
};

struct QELProxyOSCARContext {
    QELProxyContext header;
    QELProxyIMContext im;
    u16 sequenceToClient; // of the next FLAP written to the client
    u16 sequenceToServer;
    u32 kind;
    u32 optionFlags;
    u8 keysUsable;
    u8 suspendedWhileInvisible;
    u32 clientCapabilities;
    u32 externalAddress;
    u32 signOnTime;
    u32 selfInformationValue;
    u32 sessionCount;
    u8* savedProfile; // SDK blocks of the connection's context
    u32 savedProfileLength;
    char* savedProfileType;
    void* connectionRecord; // by kind: login record (1, 2), direct-IM record (3), file record (4)
    u32 peerRendezvousAddress;
    u16 peerRendezvousPort;
    u32 clientRendezvousAddress;
    u16 clientRendezvousPort;
    // Kept after the fields above: the push-back of sides 1 and 3, and
    // whether the connection's login record has entered the login chain
    // (a record that never did is the connection's alone and freed with it).
    QELProxyOSCARPushBack pushBack[2];
    u8 recordInChain;
    // Key-exchange drivers waiting on this connection, and the deadline of
    // the outermost one (monotonic milliseconds), which nested ones keep.
    u32 exchangesWaiting;
    u64 exchangeDeadline;
    // Set by a handler for a peer connection that no recorded proposal
    // explains: the loop forwards the frame and ends filtering with 2, so
    // the host relays the rest unchanged.
    u8 relayRest;
    // Set once a peer connection's record was made under a protected session
    // or one of its units crossed protected: from then on the connection ends
    // rather than pass a unit in clear.
    u8 peerProtected;
};

static_assert(offsetof(QELProxyOSCARContext, im) == offsetof(QELProxyIMContextHead, im),
              "the IM part follows the core header");

inline QELProxyOSCARContext* QELProxyOSCARPart(QELProxyContext* context)
{
    return reinterpret_cast<QELProxyOSCARContext*>(context);
}
