// One untagged server response after its "* ", by kind.
#pragma once

#include "mailproxy/imap4/imap4_context.h"

struct QELProxyIMAP4UntaggedResult {
    bool relay; // the line goes on to the client
    u8 type;    // the kind's group (OK, NO, BAD, BYE, ...)
};

// Reads and handles the rest of the line. -11974 for a line the patterns
// cannot read; an EXISTS below the shadow's count, or above the largest
// mailbox, ends the session.
QELError QELProxyIMAP4HandleUntagged(QELProxyIMAP4Context* imap,
                                     QELProxyIMAP4UntaggedResult* result);

// The rest of a "* n FETCH (" line, literals included, read to its end as
// it came (the FETCH walk's reading of attributes it does not look into).
QELError QELProxyIMAP4ReadFETCHResponse(QELProxyIMAP4Context* imap, u32 number, bool* relay);
