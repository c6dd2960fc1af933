// Reading counted buffers: numbers, byte statistics for choosing a transfer
// encoding, and trimming white space. White space is that of isspace in the
// C locale (blank, TAB, LF, VT, FF, CR).
#pragma once

#include "QELtypes.h"

// Byte statistics of a body, filled by QELMailScanBuffer.
typedef struct QELMailBufferStats {
    u32 length;
    u32 nulCount;       // NUL bytes
    u32 sevenBitCount;  // bytes below 0x80, NUL included
    u32 eightBitCount;  // bytes of 0x80 and above
    u32 longestLine;    // longest line, lines ending at CR LF, CR excluded
    u32 controlCount;   // bytes 1 to 31
} QELMailBufferStats;

// strtol/strtoul over a counted buffer: leading white space is skipped; only
// bufftol accepts a sign, and only '-'; base 0 picks 16 for 0x, 8 for a
// leading 0, else 10; bases outside 0 and 2..36 give 0. Callers store the
// result in 32 bits, so overflow saturates to the 32-bit limits
// (INT32_MIN/INT32_MAX, UINT32_MAX) with errno set to ERANGE; the digits of
// the number are still consumed. *end, when end is not null, receives the
// position after the last byte used, or p when no digit was found.
long bufftol(const u8* p, u32 len, const u8** end, int base);
unsigned long bufftoul(const u8* p, u32 len, const u8** end, int base);

inline long bufftol(const char* p, u32 len, const char** end, int base)
{
    return bufftol(reinterpret_cast<const u8*>(p), len, reinterpret_cast<const u8**>(end), base);
}
inline unsigned long bufftoul(const char* p, u32 len, const char** end, int base)
{
    return bufftoul(reinterpret_cast<const u8*>(p), len, reinterpret_cast<const u8**>(end), base);
}

// Fills *out from the len bytes at p. -12000 for a null out, or a null p
// with a non-zero length.
QELError QELMailScanBuffer(const u8* p, u32 len, QELMailBufferStats* out);

// No NUL, no 8-bit byte, and no line longer than 72 bytes (strict) or 998.
bool QELMailIsText7BitClean(const QELMailBufferStats* stats, u8 strict);
// No NUL and no line longer than 72 bytes (strict) or 998.
bool QELMailIsText8BitClean(const QELMailBufferStats* stats, u8 strict);

// Removes white space from both ends of (*p, *len), updating both, and
// returns the new length. The last byte is never removed, so a buffer of
// only white space keeps its last byte.
u32 QELMailTrimWhitespace(const u8** p, u32* len);
