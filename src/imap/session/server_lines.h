// Reading whole server lines with the literals they announce, for the lines
// the response reader relays or skips without understanding them.
#pragma once

#include <string_view>

#include "imap/session/imap_proxy.h"

namespace QELProxy {

// The server window's bytes from `start` to `end` (offsets from the data
// start).
std::string_view ServerWindowBytes(IMAPProxy& session, uint64_t start, uint64_t end);

// Reads the rest of the current server line from the cursor and, while the
// line ends with a literal announcement, the literal's bytes and the next
// line. The bytes stay in the window behind the cursor. False when a count
// cannot be honoured: the stream cannot be resynchronised, so the session
// has then ended (state 255).
bool ReadServerLineWithLiterals(IMAPProxy& session);

// The same for a line the reader relays from the session's
// `serverLineStart`: a stretch after a literal that passes the line bound is
// not refused but passed on in pieces (when `relay`) from there.
bool RelayServerLineWithLiterals(IMAPProxy& session, bool relay);

} // namespace QELProxy
