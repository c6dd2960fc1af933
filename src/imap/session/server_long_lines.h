// Server lines longer than the mail layer's line bound. A SEARCH answer over
// a large mailbox, or a line the proxy only relays, may be megabytes long:
// such a line is read in pieces, each relayed (or not) and dropped from the
// server window before the next read, so memory stays bounded by the window
// and the work is linear in the line's length.
#pragma once

#include "imap/session/imap_proxy.h"

namespace QELProxy {

enum class ServerLineHead {
    None,  // no CR LF buffered and no wait asked for
    Whole, // a CR LF follows the cursor
    Long,  // more than the line bound follows the cursor without a CR LF
};

// Reads the server (when `wait`) until a CR LF follows the window's cursor
// or more than the line bound is buffered after it; never refuses a line.
ServerLineHead ReadServerLineHead(IMAPProxy& session, bool wait);

// Reads the long line that starts at the cursor in pieces, when its kind
// allows: an untagged SEARCH (its numbers collected while the session asks
// for them, relayed while it relays SEARCH answers), or an untagged line the
// proxy only passes on (LIST, LSUB, STATUS, FLAGS, kinds it does not know),
// literals included under the literal rule. Nothing reaches the client
// unless `relay`. True when the line was read (the cursor is then past it
// and the bytes before it are dropped), or when it ended the session; false,
// with nothing read or sent, for any other line: one the proxy rewrites,
// withholds or must see whole (status lines, CAPABILITY, FETCH, counts,
// tagged replies, continuations, the greeting).
bool ReadLongServerLine(IMAPProxy& session, bool relay);

// For a line read whole so far from `lineStart` (its literals included)
// whose next stretch, at the cursor, is long: passes the bytes read so far
// on when `relay`, then the rest of the line in pieces, and sets the
// session's `serverLineInPieces`. False when a literal's count cannot be
// honoured: the session has then ended.
bool PassLongServerLineRest(IMAPProxy& session, uint64_t lineStart, bool relay);

} // namespace QELProxy
