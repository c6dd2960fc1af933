// The inbound-message event (64): a downloaded message offered to the host
// before it is processed.
#pragma once

#include "QELproxy.h"

struct QELProxyContext;

// Raises event 64 (direction 3) with the message and hands back what the
// host set: a replacement to serve (the caller deletes it), a refusal text
// (standard allocator, the caller frees it) and `handled`. All three are
// cleared first. A non-zero answer is logged and returned; whatever the host
// stored is then released and nothing is handed back. -12000 for any null
// argument or a context that is not of a mail service.
QELError QELProxyMailInboundMessage(QELProxyContext* context, QELMIMEMessage* message,
                                    QELMailMessage** replacement, char** text, u8* handled);
