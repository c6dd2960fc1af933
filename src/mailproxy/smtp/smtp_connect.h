// The start of an SMTP session: the server's greeting, its capabilities
// (EHLO, HELO as the fallback), STARTTLS toward the server, and the proxy's
// own greeting to the client quoting the server's.
#pragma once

#include "mailproxy/smtp/smtp_context.h"

// Connects and greets. A server that does not greet with 220 is answered to
// the client with a 421 quoting it (success, state 255); any other failure
// gives the client the plain 421 and is returned after the reply's send.
QELError QELProxySMTPConnectAndGreet(QELProxySMTPContext* smtp);
// QUIT to a server that is still connected, and its reply; a server that
// already went is no failure.
QELError QELProxySMTPQuitServer(QELProxySMTPContext* smtp);
