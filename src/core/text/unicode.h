// Unicode text helpers: conversions between UTF-8, UTF-16 and UCS-2, UTF-8
// checks and stepping, and classification (upper case, white space,
// punctuation) by fixed tables. Nothing here allocates or keeps state.
#pragma once

#include "QELtypes.h"

// Conversions. `in` may be null (result 0, counts 0). Without a destination
// (out null) only the counts are computed and the capacity is unlimited.
// Count outputs may be null. Results: 0; -11952 for invalid UTF-8 (unit count
// 0); -11998 when the destination is too small, in which case the counts
// report what was stored. On success a NUL is stored behind the output (not
// counted). A NUL in the input ends the conversion.
//
// UTF-8 input must be well-formed (RFC 3629): no over-long forms, no encoded
// surrogates, nothing above U+10FFFF, no lead bytes F8-FF, every continuation
// byte present within len.
//
// The Z forms also store a NUL in the last slot of the destination whatever
// the result (so a truncated result is still terminated); a capacity of 0
// writes nothing.
QELError qelUTF8StringToUTF16Ex(const u8* in, u32 len, u16* out, u32 capacity, u32* units,
                                u32* bytesUsed);
QELError qelUTF8StringToUTF16(const u8* in, u32 len, u16* out, u32 capacity, u32* units);
QELError qelUTF8StringToUTF16Z(const u8* in, u32 len, u16* out, u32 capacity, u32* units);
// UCS-2: characters above U+FFFF (lead bytes F0 and up) are invalid.
QELError qelUTF8StringToUCS2(const u8* in, u32 len, u16* out, u32 capacity, u32* units);
QELError qelUTF8StringToUCS2Z(const u8* in, u32 len, u16* out, u32 capacity, u32* units);

// UTF-16 to UTF-8: a surrogate pair becomes one 4-byte character; a surrogate
// that is not part of a pair ends the conversion. Without a destination the
// count is the size needed (a lone surrogate counted as 2 bytes).
QELError qelUTF16StringToUTF8(const u16* in, u32 units, u8* out, u32 size, u32* bytes);
QELError qelUTF16StringToUTF8Z(const u16* in, u32 units, u8* out, u32 size, u32* bytes);
// UCS-2 to UTF-8: every unit is one character of 1 to 3 bytes, surrogates
// included. The Z form converts by the UTF-16 rules (pairs combined).
QELError qelUCS2StringToUTF8(const u16* in, u32 units, u8* out, u32 size, u32* bytes);
QELError qelUCS2StringToUTF8Z(const u16* in, u32 units, u8* out, u32 size, u32* bytes);

// Checks over the bytes up to len or the first NUL.
// A byte of 0x80 or above occurs.
bool qelIsntASCIIString(const u8* p, u32 len);
// Not well-formed in the six-byte form of RFC 2279 (over-long forms pass);
// a null p or a len of 0 gives false.
bool qelIsntUTF8String(const u8* p, u32 len);

// Stepping through NUL-terminated UTF-8 (RFC 2279 lead bytes, up to 6 bytes).
// A sequence counts only when all its continuation bytes are present, so
// these never step past a terminating NUL.
// 0 for NUL or an invalid sequence, 1 for a 7-bit byte, else 2 to 6.
u32 qelUTF8CharSize(const u8* p);
// Behind the character at p, or p + 1 when it is not a valid sequence.
const u8* qelIncrementUTF8StringPointer(const u8* p);
// The code point of the sequence at p, 0 when it is not valid.
u32 qelUTF8ToUnicodePoint(const u8* p);
// Writes cp as 1 to 4 bytes and a NUL (out holds 5 bytes) and returns the
// number of bytes; 0 and above U+10FFFF write only a NUL and return 0.
u32 qelUnicodePointToUTF8(u32 cp, u8* out);

// Classification by the tables (Basic Multilingual Plane only).
u32 qelUnicodePointToUpper(u32 cp);
void qelUCS2StringToUpper(u16* s, u32 len);
bool qelUnicodePointIsWhitespace(u32 cp);
bool qelUnicodePointIsPunctuation(u32 cp);
