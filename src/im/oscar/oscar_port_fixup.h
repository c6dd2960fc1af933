// The port fix-up of a direct-connection proposal that the local client
// sends: the host chooses the port the proposal advertises.
#pragma once

#include "QELproxy.h"
#include "im/oscar/oscar_wire.h"

struct QELProxyContext;

// For the proposal's TLV chain (inside TLV 5 of the rendezvous message):
// raises the port event (0x208, direction 1) with TLV 2's address, TLV 5's
// port and the cookie; with answer 0 writes the host's port into TLV 5 and
// its ones' complement into TLV 0x17 (when present), and gives out TLV 2's
// address and the client's own port. Without TLV 5, or with a TLV 2, 5 or
// 0x17 too short for its value: 0, no event, nothing written. A non-zero
// answer is returned with nothing changed. Either out pointer may be null.
QELError sFixupODC2PortAndIP(QELProxyContext* context, const u8* cookie, QELProxyOSCARTlv* chain,
                             u32* outAddress, u16* outPort);
