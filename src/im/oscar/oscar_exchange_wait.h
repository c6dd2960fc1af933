// The wait of a key-exchange driver for the peer's proxy: the connection's
// further commands run in a nested loop, bounded in time, while the client's
// message is held.
#pragma once

#include "QELproxy.h"

struct QELProxyContext;

// Handles the connection's commands until the buddy of `peer` has the peer's
// key, is gone or is in state 0 or 4; a failing command's code is returned.
// `timedOut` is set when the bound passed first. A nested driver never waits
// past the outer one's deadline.
QELError qelOSCARWaitForPeer(QELProxyContext* context, const char* peer, bool& timedOut);
