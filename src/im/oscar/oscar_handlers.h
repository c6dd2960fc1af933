// The handlers of one command below the command loop: FLAP channels and the
// sign-on, the SNAC dispatch, direct-IM frames, the login and authorization
// handlers, and the entries that later layers fill (presence, instant
// messages, buddy icons, file transfer), which forward unchanged for now.
// Each returns 0 to forward the (possibly rewritten) command, 2 when it
// consumed it, any other code to end the connection.
#pragma once

#include "QELproxy.h"
#include "im/oscar/oscar_wire.h"

struct QELProxyContext;
struct QELProxyOSCARAuthData;

QELError sParseFLAP(QELProxyContext* context, QELProxyOSCARCmd* command);
QELError sParseSNAC(QELProxyContext* context, QELProxyOSCARCmd* command);
QELError sSignOn(QELProxyContext* context, QELProxyOSCARCmd* command);
QELError sParseDirectIMFrame(QELProxyContext* context, QELProxyOSCARCmd* command);

// Login and authorization.
QELError sParseAuthorizationService(QELProxyContext* context, QELProxyOSCARCmd* command);
QELError sHandleAuthLoginReply(QELProxyContext* context, QELProxyOSCARCmd* command);
QELError sHandleTritonAuthResponse(QELProxyContext* context, QELProxyOSCARCmd* command);
QELError sHandleServiceRequest(QELProxyContext* context, QELProxyOSCARCmd* command);
QELError sHandleRedirect(QELProxyContext* context, QELProxyOSCARCmd* command);
QELError sHandleMigration(QELProxyContext* context, QELProxyOSCARCmd* command);

// Entries of later layers.
QELError sSetUserInfo(QELProxyContext* context, bool protectionOn);
QELError sSetStatus(QELProxyContext* context, bool protectionOn);
QELError sParseSelfInfo(QELProxyContext* context, QELProxyOSCARCmd* command);
QELError sParseStatusChange(QELProxyContext* context, QELProxyOSCARCmd* command);
QELError sParseLocateService(QELProxyContext* context, QELProxyOSCARCmd* command);
QELError sParseBuddyListService(QELProxyContext* context, QELProxyOSCARCmd* command);
QELError sParseICBMService(QELProxyContext* context, QELProxyOSCARCmd* command);
QELError sParseServerStoredBuddyIconsService(QELProxyContext* context, QELProxyOSCARCmd* command);
QELError sParseOFT2Packet(QELProxyContext* context, QELProxyOSCARCmd* command);

// The command's TLV chain from byte `offset` to the end of its payload: no
// chain (0) when no byte is left; -12000 for a TLV that runs past the end.
QELError qelOSCARLoadTlvs(QELProxyContext* context, QELProxyOSCARCmd* command, u32 offset,
                          u32 budget);
// The offset of a SNAC's data in the command (after header and extension).
u32 qelOSCARSnacDataOffset(const QELProxyOSCARCmd* command);

// A new list for a login record (the record holds it) with the own screen
// name as its first buddy; the result of adding it.
QELError qelOSCARNewLoginList(QELProxyOSCARAuthData* record, const char* ownName);
// Copies a name into the context's own screen name (at most 63 characters).
void qelOSCARSetOwnName(QELProxyContext* context, const char* name, size_t length);
