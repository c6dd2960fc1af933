// The per-recipient sends of one message: for each recipient (or group of
// recipients with equal options) a fresh MAIL/RCPT/DATA transaction toward
// the server with the message as the host's options make it.
#pragma once

#include "mailproxy/smtp/smtp_context.h"

// Runs the sends in recipient order until a server reply that is not 2xx
// stops them (`stopped` set, `stopReply` its range in the server window) or
// an error ends them. `message` is the message after the host's event.
QELError QELProxySMTPSendToRecipients(QELProxySMTPContext* smtp, const u8* message, u32 length,
                                      bool* stopped, QELProxyMailMatch* stopReply);
