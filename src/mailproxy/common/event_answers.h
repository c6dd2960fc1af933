// Answers a host gives inside its handler to the mail layer's session
// events: the cookie of a cookie request (55) and the account GUID of an
// authentication event (53). The exported setters are in QELproxy.h.
#pragma once

#include "QELproxy.h"

// Wipes and frees the cookie the host set on a cookie-request event and
// clears the record's cookie fields. Every protocol frees the cookie through
// this after sending it back; nothing for another event type.
void QELProxyMailFreeRequestCookie(QELProxyEvent* event);
