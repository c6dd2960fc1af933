// The mail layer's traffic in the log: every byte a session moves is logged
// at the "debug and data" level through here, and nothing that may be a
// credential or decrypted mail shows. Withheld as "<N bytes withheld>":
// everything toward the client; what the context's classifier flags in
// traffic from the client and toward the server; everything while the
// context's credential mark is set.
#pragma once

#include "QELproxy.h"

struct QELProxyMailContext;

// "from client" (1), "to client" (2), "from server" (3), "to server" (any
// other value): the words of the layer's log texts.
const char* QELProxyMailDirectionWord(u8 direction);

// Feeds the bytes to the context's classifier (each byte is fed once: the
// read step feeds sides 1 and 3, the sends direction 4; any direction other
// than 1, 2 and 3 counts as 4) and logs "<label><bytes>" at the
// "debug and data" level with what must not show withheld. Below that level
// the bytes are not classified; the classifier is told it missed them.
void QELProxyMailLogTraffic(QELProxyMailContext* mail, u8 direction, const char* label,
                            const u8* bytes, u32 length);

// Logs "Matched: <bytes>" for the window bytes [start, end) of `side` (1 the
// client's window, any other value the server's), offsets relative to the
// data start. The bytes were fed when they were read, so they are judged
// again on a copy of the classifier's state, from the start of their line in
// the window to the end of the line the match ends in: " secret" matched
// after "PASS" is withheld like the line it belongs to.
void QELProxyMailLogMatched(QELProxyMailContext* mail, u8 side, u64 start, u64 end);

// Sets or clears the credential mark: while it is set every byte the context
// moves is logged by its length only, and the buffers lent to the host's
// read and write events are marked secret for the journal's dumps. A
// protocol sets it around a credential the classifier cannot recognise (the
// OVID cookie).
void QELProxyMailSetCredentialMark(QELProxyMailContext* mail, u8 on);
