// The DATA protocol event and what its answer decides: the host took the
// message over and finished it, refused it, or lets processing go on.
#pragma once

#include "mailproxy/smtp/smtp_event_checks.h"

// Raises the event with `info` (whose message is `message`) and applies the
// answer. `done` is set when processing of the message stops here; the
// result is then the command's (an error is answered by the command loop).
QELError QELProxySMTPRaiseDATAEvent(QELProxySMTPContext* smtp, QELProxyProtocol_SMTP_DATA_Info* info,
                                    bool* done);

// The client's one final reply for a message the host took over: "250
// Requested mail action OK" after a 2xx send, else `reply`, else the block's
// reply, else a temporary failure (an empty line would be no reply). Frees
// the block's reply. -12000 when the client already had its reply.
QELError QELProxySMTPFinishTakeover(QELProxySMTPContext* smtp, QELProxySMTPDATAEventState* state,
                                    const char* reply);
