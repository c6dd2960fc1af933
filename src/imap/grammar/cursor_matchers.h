// Hand-coded IMAP matchers over the bytes already in a read window, at its
// cursor. They never read from the host: a caller first makes sure the whole
// line is buffered. On success the cursor has moved past what was recognised
// (never beyond the data); on failure it is where it was, and a match
// argument is left empty at the cursor. No matcher looks past the CR LF that
// ends the line it stands on, nor allocates beyond the strings it hands back.
//
// The connection classes' matchers are these, bound to their side's window.
#pragma once

#include <string>
#include <string_view>

#include "QELproxy.h"
#include "core/buffers/byte_window.h"

namespace QELProxy::cursor {

// s, ignoring ASCII case.
bool MatchStrI(QELProxyData& window, std::string_view s);
// Decimal digits at the cursor (no sign, no white space), any leading zeros,
// a value of at most 4294967295.
bool MatchAnyUInt32(QELProxyData& window, u32& value);
// "*", "+" or a run of tag characters; then one blank when another byte
// follows it.
bool MatchCommandTag(QELProxyData& window, std::string& tag);
// "{" digits "}" CR LF; the count is not converted.
bool MatchLiteral(QELProxyData& window, QELProxyMailMatch& match);
// A quoted string or NIL (`quoted`), or a literal header (`literal`).
bool MatchNString(QELProxyData& window, QELProxyMailMatch& match, bool& quoted, bool& literal);
bool MatchSpaceNString(QELProxyData& window, QELProxyMailMatch& match, bool& quoted,
                       bool& literal);
// An atom (both flags false), else as MatchNString.
bool MatchAString(QELProxyData& window, QELProxyMailMatch& match, bool& quoted, bool& literal);
bool MatchSpaceAString(QELProxyData& window, QELProxyMailMatch& match, bool& quoted,
                       bool& literal);
// A quoted date-time of exactly 28 bytes.
bool MatchDateTime(QELProxyData& window, QELProxyMailMatch& match);
// The same after a blank, which the match includes.
bool MatchSpaceDateTime(QELProxyData& window, QELProxyMailMatch& match);
// A parenthesised flag list.
bool MatchFlagList(QELProxyData& window, QELProxyMailMatch& match);
// The same after a blank, which the match includes.
bool MatchSpaceFlagList(QELProxyData& window, QELProxyMailMatch& match);
// A parenthesised group with nested parentheses and quoted strings, all on
// the current line. `match` is unset when the first byte is no "(".
bool MatchBalancedParens(QELProxyData& window, QELProxyMailMatch& match);

// Atom characters of these matchers: 0x21 to 0x7E except ] ( ) { % * \ and
// the double quote.
bool IsAtomChar(u8 c);
// Bytes that may stand in a tag here: not below 0x20, not 0x80 or above, and
// none of blank " % ( ) * + ] {.
bool IsTagChar(u8 c);

} // namespace QELProxy::cursor

namespace QELProxy {

// True when `match` is set, covers at least s.size() bytes of its read window
// and begins with exactly s (case counts).
bool StartsWith(const QELProxyMailMatch& match, std::string_view s);

} // namespace QELProxy
