// Reading the bytes of a literal, after its count has been matched.
#pragma once

#include "QELproxy.h"
#include "imap/session/imap_context.h"

// Reads `count` bytes at the cursor of `side` (1 the client, any other value
// the server) and moves the cursor past them; `data` (may be null) gets
// their range. Toward the client the continuation "+ Ready for additional
// command text" goes out first, flushed, even for 0 bytes, but only for a
// count the client window can hold: otherwise -11998 and nothing is sent,
// so the caller can refuse the command. A server count that cannot be
// honoured ends the session (state 255) with -11998: the server sends the
// bytes anyway, and the stream cannot be resynchronised.
QELError QELProxyNewIMAP4ReadLiteralData(QELProxyNewIMAP4Context* imap, u8 side, u32 count,
                                         QELProxyMailMatch* data);
