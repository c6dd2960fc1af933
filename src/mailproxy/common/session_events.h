// Session events every mail protocol raises the same way: the error event
// (59), the server-connected event (51), whose gateway claim only the host
// can confirm, and the client's authentication event (53).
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

// Raises `event` for the mail context through the core's dispatcher and
// returns the host's answer.
QELError QELProxyMailRaiseEvent(QELProxyMailContext* mail, QELProxyEvent& event);

// Raises event 53 for the client side with the user the login named (null
// for none), the mechanism and the captured credentials (null for none).
QELError QELProxyMailRaiseClientAuthentication(QELProxyMailContext* mail, const u8* user,
                                               u32 userLength, u8 mechanism,
                                               QELProxyIMAP4AuthenticationData* data);
