// The shadow mailbox filled on demand: records got with or without internal
// FETCH commands, the preload of the first and last message, the search of
// a UID, and the sorting of a message set by what the shadow knows. Only the
// connection's thread calls these.
#pragma once

#include "mailproxy/imap4/imap4_context.h"

struct QELProxyTree;

// What may happen when a record's UID is missing.
enum : u8 {
    kQELProxyIMAP4Access_NoFetch = 0,     // -11982: no internal fetch may start here
    kQELProxyIMAP4Access_FetchOne = 1,    // fetch this message alone
    kQELProxyIMAP4Access_FetchWindow = 2, // fetch the window of messages around it
};

// The record of message `index` (else none and -12000); when its UID is
// missing, acts by `rule` (above; any other rule fetches nothing). The
// record may still lack its UID afterwards: callers test the UID bit. Good
// until the shadow next grows or shrinks.
QELError QELProxyIMAP4GetShadowMessage(QELProxyIMAP4Context* imap,
                                       QELProxyIMAP4MailboxMessage** out, u32 index, u8 rule);

// Sends the proxy command "FETCH <arguments>" ("UID FETCH" with `uid`),
// whose responses fill the shadow and reach the client only as the FETCH
// walk allows. -11982 while another internal fetch runs.
QELError QELProxyIMAP4FetchInternal(QELProxyIMAP4Context* imap, u8 uid, const char* arguments,
                                    u32 length);

// Loads UID and size of the first and the last message when either is
// missing.
QELError QELProxyIMAP4PreloadIDMapMinimal(QELProxyIMAP4Context* imap);

// Binary search of `uid` among messages low to high (records got by the
// window rule; a failure is returned). Found: below = above = its number;
// otherwise below is the last message with a smaller UID and above the
// first with a larger one. Each out is optional.
QELError QELProxyIMAP4FindShadowMessageWithUID(QELProxyIMAP4Context* imap, u32 low, u32 high,
                                               u32 uid, u32* below, u32* above, u8* found);

// Sorts the numbers of `set`: not both checks done into `unchecked`; checked
// and encoded into `encoded` and, when either of the last two is given, into
// `encodedCached` when the classic cache holds the message, else into
// `encodedUncached`. Every given set starts empty; a failure empties them
// all and is returned as it came.
QELError QELProxyIMAP4FilterIDMapIntoNewIDMap(QELProxyIMAP4Context* imap, QELProxyTree** set,
                                              QELProxyTree** encoded, QELProxyTree** unchecked,
                                              QELProxyTree** encodedCached,
                                              QELProxyTree** encodedUncached);

// Whether the classic cache holds message `uid` of the selected mailbox for
// the login (looked up, then let go at once); `decoded` gets its mark. False
// without a server identity or a selected mailbox.
bool QELProxyIMAP4IsMessageCached(QELProxyIMAP4Context* imap, u32 uid, bool* decoded);
