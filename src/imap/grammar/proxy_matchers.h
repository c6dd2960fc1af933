// The steps that read server lines once per line or per FETCH item, each in
// two forms: the grammar's pattern (tuning option "less-regex" at 0), or a
// hand-coded scan of the bytes at the server window's cursor (the option set,
// the default). The option is read at every call, so a new option string
// takes effect from the next step on.
//
// All work on the server connection. A failure other than "no
// match" is thrown through QELException::ThrowIfIsQELErrorFunc under the
// matcher's name (network codes as the network exceptions); where a step
// says so, "no match" is thrown too, as the match-not-found exception.
#pragma once

#include <string>
#include <vector>

#include "QELproxy.h"
#include "imap/frame/connection.h"
#include "imap/grammar/imap_kinds.h"

namespace QELProxy {

// True when the hand-coded forms are in use.
bool LessRegex();

// The tag of a server line ("*", "+" or a reply's tag) and the blank after it.
// The pattern form reads until the whole line is buffered; the hand-coded
// form looks at the buffered bytes only.
bool MatchResponseTag(IMAPServerConnection& server, std::string& tag);

// The kind of an untagged line, after "* ". `count` (EXISTS, RECENT) and
// `messageNumber` (EXPUNGE, FETCH) are 0 unless set. A number above
// 4294967295 gives 0 with the cursor unchanged in both forms. The
// hand-coded form also takes 0 as the number of EXPUNGE and FETCH, and after
// a number that gives 0 it leaves the cursor past the number and its blank.
EResponseType MatchResponseType(IMAPServerConnection& server, u32& count, u32& messageNumber);

// OK, NO or BAD of a tagged reply (always the pattern); no match is thrown.
EResponseType MatchResponseStatus(IMAPServerConnection& server);

// A blank or ")" after a FETCH item, consumed and handed back in `c`. The
// pattern form also matches nothing, giving a blank without consuming; the
// hand-coded form then gives false.
bool MatchParenOrSpace(IMAPServerConnection& server, u8& c);

// The name of a FETCH response item: `attribute` 2 ENVELOPE, 3 FLAGS, 4
// INTERNALDATE, 5 RFC822 (`suffix` 8 .HEADER, 9 .SIZE, 10 .TEXT, else 0), 11
// BODY or BODYSTRUCTURE (`structure`), 13 UID, 14 BODY[ or BODY.PEEK[. No
// match is thrown.
void MatchFetchCommandAttribute(IMAPServerConnection& server, u32& attribute, u32& suffix,
                                bool& structure);

// The numbers of an untagged SEARCH response, after the word: `numbers`
// gets them up to the end or the first 0, `text` the matched text (both
// cleared first; either may be null). The pattern form takes only non-zero
// numbers each after one blank, and its text is that list; the hand-coded
// form takes the rest of the line, its text without the first blank. False
// for no match, and for a number above 4294967295 (the cursor then stays).
bool MatchSearchResponse(IMAPServerConnection& server, std::vector<u32>* numbers,
                         std::string* text);

// The rest of the current server line with its CR LF. The pattern form
// matches only when that rest is the CR LF alone.
bool MatchToEndOfLine(IMAPServerConnection& server, std::string& rest);

} // namespace QELProxy
