// Delivery toward the server: one message sent with DATA, the server's
// transaction reset, and the final reply that finishes a client's
// transaction.
#pragma once

#include "mailproxy/common/mail_chunked_send.h"
#include "mailproxy/smtp/smtp_context.h"

// Sends "DATA" and, after a 3xx reply, the message: bare CR and LF made CR
// LF, dot-stuffed, ended with "." CR LF, in chunks with `progress` between
// them. `reply` gets the final reply, or the DATA reply when that was not
// 3xx (still success: the caller reads the code). With `forward` that reply
// also goes to the client. The vector is rewritten on the way.
QELError QELProxySMTPSendDATA(QELProxySMTPContext* smtp, QELIOVec* message,
                              QELProxyMailMatch* reply, u8 forward,
                              QELProxyMailProgressProc progress, void* user);

// The transmit progress callback of a delivery (user = the SMTP context):
// records the phase and the byte counters.
QELError QELProxySMTPTransmitProgress(void* user, u32 now, u32 sent, u32 total);

// "RSET" to the server and its reply (not forwarded); a reply that is not
// 2xx gives -11974.
QELError QELProxySMTPResetServer(QELProxySMTPContext* smtp);

// The client's final reply: the text without trailing CR and LF, then CR LF;
// marks the command answered, then resets the server's transaction.
QELError QELProxySMTPFinishTransaction(QELProxySMTPContext* smtp, const u8* text, u32 length);
// The same for a text of the library's own.
QELError QELProxySMTPFinishTransactionText(QELProxySMTPContext* smtp, const char* text);
