#include "core/text/buffer_scan.h"

#include "QELerrors.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

constexpr bool sIsSpace(u8 c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Value of c as a digit, or 36 (never below a base).
constexpr unsigned sDigitValue(u8 c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 36;
}

constexpr bool sIsHexPrefix(const u8* p, u32 remaining)
{
    return remaining >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
}

struct Number {
    u64 magnitude = 0;
    bool negative = false;
    bool overflow = false;
    const u8* end = nullptr;
};

// Reads a number whose magnitude may not exceed `limit`.
Number sParse(const u8* p, u32 len, int base, bool allowMinus, u64 limit)
{
    Number n;
    n.end = p;
    if (!p || (base != 0 && (base < 2 || base > 36)))
        return n;
    u32 i = 0;
    while (i < len && sIsSpace(p[i]))
        ++i;
    if (allowMinus && i < len && p[i] == '-') {
        n.negative = true;
        ++i;
    }
    const u8* noDigits = p;
    if ((base == 0 || base == 16) && sIsHexPrefix(p + i, len - i)) {
        noDigits = p + i + 1; // the 0 of 0x still counts as read
        base = 16;
        i += 2;
    } else if (base == 0) {
        base = (len - i >= 2 && p[i] == '0') ? 8 : 10;
    }
    const u32 first = i;
    for (; i < len; ++i) {
        const unsigned d = sDigitValue(p[i]);
        if (d >= unsigned(base))
            break;
        if (!n.overflow) {
            n.magnitude = n.magnitude * unsigned(base) + d;
            n.overflow = n.magnitude > limit;
        }
    }
    n.end = i > first ? p + i : noDigits;
    return n;
}

} // namespace

long bufftol(const u8* p, u32 len, const u8** end, int base)
{
    const Number n = sParse(p, len, base, true, INT32_MAX);
    if (end)
        *end = n.end;
    if (n.overflow) {
        errno = ERANGE;
        return n.negative ? INT32_MIN : INT32_MAX;
    }
    return n.negative ? -long(n.magnitude) : long(n.magnitude);
}

unsigned long bufftoul(const u8* p, u32 len, const u8** end, int base)
{
    const Number n = sParse(p, len, base, false, UINT32_MAX);
    if (end)
        *end = n.end;
    if (n.overflow) {
        errno = ERANGE;
        return UINT32_MAX;
    }
    return n.magnitude;
}

QELError QELMailScanBuffer(const u8* p, u32 len, QELMailBufferStats* out)
{
    if (!out || (!p && len))
        return kQELError_BadParameters;
    QELMailBufferStats s{};
    s.length = len;
    // Counted without branches: binary bodies of many mebibytes would
    // otherwise cost a misprediction every other byte.
    for (u32 i = 0; i < len; ++i) {
        const u8 c = p[i];
        s.nulCount += c == 0;
        s.eightBitCount += c >> 7;
        s.controlCount += static_cast<u8>(c - 1) < 31;
    }
    s.sevenBitCount = len - s.eightBitCount;
    u32 start = 0;
    for (u32 i = 0; i < len;) {
        const void* cr = std::memchr(p + i, '\r', len - i);
        if (cr == nullptr)
            break;
        const u32 at = static_cast<u32>(static_cast<const u8*>(cr) - p);
        if (at + 1 < len && p[at + 1] == '\n') {
            s.longestLine = std::max(s.longestLine, at - start);
            start = at + 2;
        }
        i = at + 1;
    }
    s.longestLine = std::max(s.longestLine, len - start);
    *out = s;
    return kQELError_NoErr;
}

namespace {

constexpr u32 sLineLimit(u8 strict) { return strict ? 72 : 998; }

} // namespace

bool QELMailIsText7BitClean(const QELMailBufferStats* stats, u8 strict)
{
    return stats && stats->nulCount == 0 && stats->eightBitCount == 0 &&
           stats->longestLine <= sLineLimit(strict);
}

bool QELMailIsText8BitClean(const QELMailBufferStats* stats, u8 strict)
{
    return stats && stats->nulCount == 0 && stats->longestLine <= sLineLimit(strict);
}

u32 QELMailTrimWhitespace(const u8** p, u32* len)
{
    if (!p || !len)
        return 0;
    if (*len == 0 || !*p)
        return *len = 0;
    const u8* s = *p;
    u32 start = 0;
    while (start + 1 < *len && sIsSpace(s[start]))
        ++start;
    u32 end = *len;
    while (end > start + 1 && sIsSpace(s[end - 1]))
        --end;
    *p = s + start;
    *len = end - start;
    return *len;
}
