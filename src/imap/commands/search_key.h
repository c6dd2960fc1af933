// Relaying one SEARCH key with its arguments from the client to the server.
#pragma once

#include "imap/commands/relay_line.h"
#include "imap/session/imap_context.h"

namespace QELProxy {

// One key at the client cursor, its pieces queued toward the server and its
// literals relayed behind the server's continuation requests. Throws the
// no-match error for a key the grammar does not know, and for keys nested
// more than 64 deep (NOT, OR, parentheses), when `tooDeep` is also set.
void RelaySearchKey(RelayLine& line, bool& tooDeep);

} // namespace QELProxy

// The same as a flat call: 0 or the first failure (-11974 for an unknown or
// too deeply nested key).
QELError QELProxyNewIMAP4MatchSearchKey(QELProxyNewIMAP4Context* context, const u8* tag,
                                        u32 tagLength);
