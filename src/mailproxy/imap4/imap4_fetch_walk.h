// The walk over one untagged "* n FETCH (" response of the server: what
// fills the shadow mailbox (UID, size, what the cache knows) and whether the
// response may reach the client.
#pragma once

#include "mailproxy/imap4/imap4_context.h"

// The spans of one response's values, each with its leading blank; a span
// with a negative start was not sent. `body` is the BODY[] value (a
// literal's bytes or a quoted string, `bodyQuoted`).
struct QELProxyIMAP4FetchSpans {
    QELProxyMailMatch envelope;
    QELProxyMailMatch flags;
    QELProxyMailMatch internalDate;
    QELProxyMailMatch body;
    u8 bodyQuoted;
};

// Called with the cursor after "FETCH ("; returns with it after the
// response's ")" and CR LF. `relay` (true on entry) is cleared for a
// response the client must not see: data of a message not known to be plain,
// and during an internal fetch every response without FLAGS. A relayed
// response answers its number of the pending set when it carried what the
// pending FETCH asked. -11974 for a response the patterns cannot read (a
// number above 4294967295 included): the reader then skips the rest of it
// and relays nothing.
QELError QELProxyIMAP4HandleFETCHResponse(QELProxyIMAP4Context* imap, u32 number, bool* relay);

// Answers message `number` of a client's FETCH from its decrypted form
// (`data`, only read), with the server's ENVELOPE, FLAGS and INTERNALDATE
// spans.
QELError QELProxyIMAP4AnswerFromDecoded(QELProxyIMAP4Context* imap, u32 number,
                                        const QELProxyIMAP4FetchSpans* spans, const u8* data,
                                        u32 length);
// The same without the test seam.
QELError QELProxyIMAP4AnswerFromDecodedDirect(QELProxyIMAP4Context* imap, u32 number,
                                              const QELProxyIMAP4FetchSpans* spans,
                                              const u8* data, u32 length);
