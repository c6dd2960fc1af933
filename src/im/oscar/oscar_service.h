// The routines of the service rows 5190 "OSCAR" and 4443 "OSCARDC" (both rows
// share them, so init and cleanup run twice per library cycle), and the
// session notice raised to the host.
#pragma once

#include "QELproxy.h"

struct QELProxyContext;

// First run: the three chains and their mutexes (-11977, with the mutexes
// already made destroyed, when one cannot be created; a later init tries
// again); every run: the layer's SDK context unless it exists; then the IM
// layer's init.
QELError QELProxyOSCARInit();
// Frees every record left in the chains (with their list holds) and destroys
// the mutexes, then the layer's SDK context, then the IM layer's cleanup. A
// chain mutex that cannot be taken at once (a connection still running) ends
// it with -11970.
QELError QELProxyOSCARCleanup();
QELError QELProxyOSCARNewContext(QELProxyContext* context);
// By the connection's kind: the session notice, the connection's record
// unlinked and freed under its chain's mutex; then the saved profile and the
// IM part. A chain mutex that cannot be taken leaves the record linked and
// the IM part as it is, logs, and returns the code.
QELError QELProxyOSCARFreeContext(QELProxyContext* context);
// Handles commands until one gives non-zero; -11969 (closed) becomes 0.
QELError QELProxyOSCARFilterStream(QELProxyContext* context);

// The free routine of buddies added by the OSCAR layer: frees the 32-byte
// AIMUserInfo the field points to and clears it; 1, or 0 for no field or an
// empty one.
u32 qelProxyOSCARFreeAIMUserInfo(void** userValue);

// Session notice (0x206). Names are cut to 39 bytes and a NUL; either may be
// none. The answer is not used.
void qelOSCARSessionNotice(QELProxyContext* context, u16 service, u32 code, const char* ownName,
                           const char* peerName, u32 sessionCount);

// Session-notice codes.
enum : u32 {
    kOSCARNotice_Begins = 0,
    kOSCARNotice_Ended = 3,
    kOSCARNotice_Protected = 5,
    kOSCARNotice_Suspended = 10,
    kOSCARNotice_Resumed = 11,
    kOSCARNotice_ProtectionEnded = 12,
    kOSCARNotice_SentUnprotected = 13,
    kOSCARNotice_ReceivedUnprotected = 14,
    kOSCARNotice_WithheldKeyRefused = 15
};
