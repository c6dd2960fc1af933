// Character-set names: how the library writes them, which names it hands
// to iconv, which names from a message may reach iconv at all, and the
// guess for mislabelled Japanese text.
#pragma once

#include "QELtypes.h"

#include <cstddef>

// The name to write: "us-ascii" for "ascii", "utf-7" for "unicode-1-1-utf-7",
// "shift-jis" for "shift_jis" (compared ignoring case); any other name is
// returned unchanged, null stays null.
const char* QELMailGetOfficialCharsetName(const char* name);

// The guessed charset of `data`: "shift-jis" for text declared
// "iso-2022-jp" of which at least 1 percent of the bytes are 0x80 or above
// (such text cannot be ISO-2022-JP); otherwise the declared name, or
// "us-ascii" when none is declared. Returns 0. Journal node "GuessCharset"
// with "assumed" and "guessed".
QELError QELMailGuessCharset(const char* declared, const char** guessed, const u8* data,
                             u32 length);

// The name given to iconv for a charset we convert to (official name, then
// the aliases iconv needs: iso-2022-jp -> iso-2022-jp-3, gb2312 -> gb18030,
// ...). Returns `name` itself when no alias applies.
const char* QELMailCharsetTargetName(const char* name);

// The same for a charset we convert from; "iso-2022-jp" is judged on the
// data: its ISO-2022-JP-2 escapes select "iso-2022-jp-2".
const char* QELMailCharsetSourceName(const char* name, const u8* data, size_t length);

// True when the library converts text into `name` (its official name,
// compared ignoring case): the charsets ordinary mail is written in.
// Conversion targets often come from what a sender wrote, and iconv loads
// the converter module a target names; rare converters stay out of reach
// this way. Sources are not limited: reading a sender's text needs them.
bool QELMailIsAllowedTargetCharset(const char* name);

// True when `name` may be given to iconv: a non-empty token of letters,
// digits, '-', '_', '.' and ':' only. A name from a message never carries
// a "//" suffix or a path this way.
bool QELMailIsCharsetToken(const char* name);

// The charsets tried in turn when text does not fit its own charset.
inline constexpr size_t kQELMailCharsetGuessCount = 6;
extern const char* const kQELMailCharsetGuessOrder[kQELMailCharsetGuessCount];
