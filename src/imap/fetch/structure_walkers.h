// Walkers over a server's ENVELOPE and BODY/BODYSTRUCTURE items at the
// server read cursor: each consumes exactly one item and builds no tree, so
// the item's text is the span the cursor moved over. The body walker also
// tells whether the structure names an encrypted or signed attachment.
//
// All return 0, -11974 when the text departs from the grammar (also past the
// nesting budget, and for an item that would make a loop read the same place
// again), or the failure of a read. The cursor is left where the walk
// stopped.
#pragma once

#include "QELproxy.h"
#include "imap/session/imap_context.h"

// Nested bodies, nested extension lists and message/rfc822 nesting share
// this budget: a server must not be able to overflow the session's stack.
constexpr u32 kQELProxyIMAP4StructureDepth = 100;

// A blank and one parenthesised envelope.
QELError QELProxyNewIMAP4MatchEnvelopeMsgAtt(QELProxyNewIMAP4Context* imap);

// One parenthesised body structure; `extended` for BODYSTRUCTURE (extension
// data may follow). `encoded` (may be null) is set, never cleared, when a
// "name" parameter (or, with extension data, a disposition's "filename")
// ends in .qel, .gpg, .sig or .asc.
QELError QELProxyIMAP4MatchBodyMsgAtt(QELProxyNewIMAP4Context* imap, u8 extended, u8* encoded);

namespace QELProxy {

// A blank and a parenthesised parameter list, or a blank and NIL. While
// `encoded` is given and still 0, the value of the parameter called `name`
// (ignoring case) is tested against the attachment rule.
QELError sMatchBodyFldParam(QELProxyNewIMAP4Context* imap, const u8* name, u32 nameLength,
                            u8* encoded);

// One body extension item: a number, an nstring or a list of items; nothing
// is consumed (and 0 returned) when none of those stands at the cursor.
QELError sMatchBodyExtension(QELProxyNewIMAP4Context* imap);

// The attachment rule on one parameter value.
bool IsEncodedAttachmentName(const u8* value, size_t length) noexcept;

} // namespace QELProxy
