// Processing one message of an SMTP transaction: the host's DATA and
// process-message events, then one fresh MAIL/RCPT/DATA transaction toward
// the server per recipient or group of recipients, and one final reply to
// the client.
#pragma once

#include "mailproxy/smtp/smtp_context.h"

// `message` is the unstuffed message as read (its last CR LF included); it
// stays the caller's. The client gets its final reply here unless an error
// is returned, which the command loop answers.
QELError QELProxySMTPProcessTransaction(QELProxySMTPContext* smtp, const u8* message, u32 length);
