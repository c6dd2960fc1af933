// The SMTP session's reads and sends: a server reply of one or more lines, a
// client command line's rest, and the replies that answer a command (which
// mark it answered, so no second reply follows).
#pragma once

#include "mailproxy/smtp/smtp_context.h"

// Reads one whole server reply (all its lines). With `forward` it goes to the
// client at once (flushed) and, unless it is 3xx, answers the command.
// `reply` (may be null) gets its range in the server window. On failure the
// window's cursor is back at the reply's start.
QELError QELProxySMTPReadServerReply(QELProxySMTPContext* smtp, QELProxyMailMatch* reply,
                                     u8 forward);
// True when the reply's first byte is `digit` ('2' or '3').
bool QELProxySMTPReplyIs(QELProxySMTPContext* smtp, const QELProxyMailMatch& reply, char digit);

// Reads the rest of the client's line (through its CR LF) into `rest`.
QELError QELProxySMTPReadRestOfLine(QELProxySMTPContext* smtp, QELProxyMailMatch* rest);
// True when the client window's cursor is inside a line: a command stopped
// before its line ended.
bool QELProxySMTPInsideClientLine(QELProxySMTPContext* smtp);
// The window bytes of a range.
const u8* QELProxySMTPBytes(QELProxySMTPContext* smtp, u8 side, const QELProxyMailMatch& range);
u32 QELProxySMTPLength(const QELProxyMailMatch& range);

// Sends the client's command line as it came (from the first unconsumed
// byte to the cursor) to the server, flushed.
QELError QELProxySMTPRelayClientLine(QELProxySMTPContext* smtp);
// A formatted final reply to the client, flushed; marks the command answered.
QELError QELProxySMTPReply(QELProxySMTPContext* smtp, const char* format, ...);
// A formatted line to the server, flushed.
QELError QELProxySMTPSendServer(QELProxySMTPContext* smtp, const char* format, ...);
