// The walk over one untagged "* n FETCH (" response of the server: what
// fills the shadow mailbox (UID, size, what the cache knows) and whether the
// response may reach the client.
#pragma once

#include "mailproxy/imap4/imap4_context.h"

// The spans of one response's values, each with its leading blank; a span
// with a negative start was not sent.
struct QELProxyIMAP4FetchSpans {
    QELProxyMailMatch flags;
    QELProxyMailMatch internalDate;
};

// Called with the cursor after "FETCH ("; returns with it after the
// response's ")" and CR LF. `relay` (true on entry) is cleared for a
// response the client must not see: during an internal fetch every response
// without FLAGS. -11974 for a response the patterns cannot read (a number
// above 4294967295 included): the reader then skips the rest of it and
// relays nothing.
QELError QELProxyIMAP4HandleFETCHResponse(QELProxyIMAP4Context* imap, u32 number, bool* relay);
