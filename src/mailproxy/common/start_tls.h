// Starting TLS on either connection of a mail session. Bytes that arrived in
// clear after the STARTTLS (or STLS) line or after the server's go-ahead are
// never handled as if they had come over TLS: they are discarded and the
// TLS start fails.
#pragma once

#include "QELproxy.h"

struct QELProxyMailContext;

// Bytes after the cursor of a read window (side 1 the client window, any
// other value the server window).
u64 QELProxyMailPendingBytes(const QELProxyMailContext* mail, u8 side);
// Drops the bytes after the cursor of that window (zeroed: wipe mode).
void QELProxyMailDiscardPending(QELProxyMailContext* mail, u8 side);

// Starts TLS on one connection: `side` 2 the client connection, 4 the server
// connection (the values of event 52). Flushes both output buffers (the
// go-ahead must reach the peer before the handshake) and consumes the window
// up to the cursor. When bytes follow the cursor they are discarded, no
// event 52 is raised and the result is -12576 (toward the server the error
// event 59 reports -12576 with no data first). Otherwise raises event 52 and
// sets tlsUpWithClient or tlsUpWithServer on a 0 answer; a non-zero answer
// is returned. A client that pipelined past its STARTTLS line is refused by
// the protocol before its go-ahead, with QELProxyMailPendingBytes.
QELError QELProxyMailStartTLS(QELProxyMailContext* mail, u8 side);
