// The events an SMTP session raises about logins and cookies (53, 55, 56)
// and about recipients (63).
#pragma once

#include "mailproxy/smtp/smtp_context.h"

// Event 53 (side 1) with what is known of the login; null user and data
// for none.
QELError QELProxySMTPRaiseAuthentication(QELProxySMTPContext* smtp, const u8* user,
                                         u32 userLength, u8 mechanism,
                                         QELProxyIMAP4AuthenticationData* data,
                                         u8 passwordMissing);
// Event 55, then the cookie the host set (empty when none) to the client as
// "250 <cookie>"; the cookie is wiped and freed on every path.
QELError QELProxySMTPAnswerCookieRequest(QELProxySMTPContext* smtp);
// Event 56 (side 3) with the gateway's cookie, lent for the call.
QELError QELProxySMTPRaiseServerCookie(QELProxySMTPContext* smtp, const u8* cookie, u32 length);
// Event 63 for a RCPT about to be relayed.
QELError QELProxySMTPRaiseRecipient(QELProxySMTPContext* smtp, const u8* mailbox,
                                    u32 mailboxLength, const u8* parameters,
                                    u32 parametersLength);
