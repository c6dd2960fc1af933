// The one step that fills a read window: a read event into the window's free
// tail, after the delayed output was flushed (or a wait for data showed it
// may stay buffered) and the window grown when it was full. Every reader of
// the mail layer reads through it.
#pragma once

#include "QELproxy.h"

struct QELProxyMailContext;

// Reads once into the window of `side` (1 the client's, any other value the
// server's). -11969 when the host read nothing (the peer closed), -12000
// when it reported more than the capacity it was lent, -11998 when the
// window is full at its maximum, or the host's non-zero answer to the select
// or read event. A network-class failure on the server side clears
// serverConnected; any other failure is logged at debug level.
QELError QELProxyMailReadStep(QELProxyMailContext* mail, u8 side);
