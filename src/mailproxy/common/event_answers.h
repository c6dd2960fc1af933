// Answers a host gives inside its handler to the mail layer's session
// events: the cookie of a cookie request (55) and the account GUID of an
// authentication event (53). The exported setters are in QELproxy.h.
#pragma once

#include "QELproxy.h"

// Wipes and frees the cookie the host set on a cookie-request event and
// clears the record's cookie fields. Every protocol frees the cookie through
// this after sending it back; nothing for another event type.
void QELProxyMailFreeRequestCookie(QELProxyEvent* event);

// Whether the cookie the host set on a cookie-request event may go into a
// one-line reply: it holds no CR, LF or NUL. Such a byte would end the
// reply early and let the rest read as further replies to the client. No
// cookie set: true.
bool QELProxyMailRequestCookieFitsOneLine(const QELProxyEvent* event);
