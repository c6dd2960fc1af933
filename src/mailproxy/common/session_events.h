// Session events every mail protocol raises the same way: the error event
// (59) and the server-connected event (51), whose gateway claim only the
// host can confirm.
#pragma once

#include "QELproxy.h"

struct QELProxyContext;
struct QELProxyMailContext;

// Raises the error event 59 with the code and the data (null and 0 for
// none) and returns the host's answer, which the callers ignore.
QELError QELProxyMailSendErrorEvent(QELProxyContext* context, QELError code, const u8* data,
                                    u32 length);

// Raises event 51 with the greeting's claim, which the protocol put into
// `serverIsGateway` when the greeting carried the gateway's ready text. A
// non-zero answer is returned and ends the session. After a 0 answer
// `serverIsGateway` is the claim AND the byte as the host left it: the host
// clears it to deny, and cannot make a claim the greeting did not.
QELError QELProxyMailRaiseServerConnected(QELProxyMailContext* mail);
