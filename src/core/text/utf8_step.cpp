// UTF-8 checks and stepping in the six-byte form of RFC 2279.
#include "core/text/unicode.h"

namespace {

constexpr bool sIsContinuation(u8 b) { return (b & 0xC0) == 0x80; }

// Sequence length announced by a lead byte, 0 for a byte that cannot lead.
constexpr u32 sLeadLength(u8 b)
{
    if (b < 0x80)
        return 1;
    if (b < 0xC0)
        return 0;
    if (b < 0xE0)
        return 2;
    if (b < 0xF0)
        return 3;
    if (b < 0xF8)
        return 4;
    if (b < 0xFC)
        return 5;
    if (b < 0xFE)
        return 6;
    return 0;
}

// True when the n - 1 bytes behind the lead are continuation bytes. Stops at
// the first that is not, so a NUL ends the look-ahead.
bool sContinuationsFollow(const u8* p, u32 n)
{
    for (u32 i = 1; i < n; ++i) {
        if (!sIsContinuation(p[i]))
            return false;
    }
    return true;
}

} // namespace

bool qelIsntASCIIString(const u8* p, u32 len)
{
    if (!p)
        return false;
    for (u32 i = 0; i < len && p[i] != 0; ++i) {
        if (p[i] >= 0x80)
            return true;
    }
    return false;
}

bool qelIsntUTF8String(const u8* p, u32 len)
{
    if (!p)
        return false;
    u32 i = 0;
    while (i < len && p[i] != 0) {
        const u32 n = sLeadLength(p[i]);
        if (n == 0 || n > len - i || !sContinuationsFollow(p + i, n))
            return true;
        i += n;
    }
    return false;
}

u32 qelUTF8CharSize(const u8* p)
{
    if (!p || *p == 0)
        return 0;
    const u32 n = sLeadLength(*p);
    return (n != 0 && sContinuationsFollow(p, n)) ? n : 0;
}

const u8* qelIncrementUTF8StringPointer(const u8* p)
{
    if (!p)
        return p;
    const u32 n = qelUTF8CharSize(p);
    return p + (n ? n : 1);
}

u32 qelUTF8ToUnicodePoint(const u8* p)
{
    const u32 n = qelUTF8CharSize(p);
    if (n <= 1)
        return n ? p[0] : 0;
    u32 cp = p[0] & (0x7Fu >> n);
    for (u32 i = 1; i < n; ++i)
        cp = (cp << 6) | (p[i] & 0x3F);
    return cp;
}
