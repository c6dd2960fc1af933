// Conversions between UTF-8, UTF-16 and UCS-2.
#include "core/text/unicode.h"

#include "QELerrors.h"

#include <cstdint>

namespace {

constexpr u32 kMaxCodePoint = 0x10FFFF;

constexpr bool sIsContinuation(u8 b) { return (b & 0xC0) == 0x80; }
constexpr bool sIsSurrogate(u32 u) { return u >= 0xD800 && u <= 0xDFFF; }
constexpr bool sIsHighSurrogate(u32 u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool sIsLowSurrogate(u32 u) { return u >= 0xDC00 && u <= 0xDFFF; }

constexpr u32 sUTF8Length(u32 cp)
{
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Writes cp (at most U+10FFFF) as 1 to 4 bytes; returns the count.
u32 sEncodeUTF8(u32 cp, u8* out)
{
    const u32 n = sUTF8Length(cp);
    static constexpr u8 kLeadMark[5] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    for (u32 i = n - 1; i > 0; --i) {
        out[i] = static_cast<u8>(0x80 | (cp & 0x3F));
        cp >>= 6;
    }
    out[0] = static_cast<u8>(kLeadMark[n] | cp);
    return n;
}

struct Decoded {
    u32 cp = 0;
    u32 size = 0; // 0: not a valid sequence
};

// One well-formed UTF-8 character (RFC 3629) of at most maxSize bytes from
// the `remaining` bytes at p.
Decoded sDecodeUTF8(const u8* p, u32 remaining, u32 maxSize)
{
    const u8 lead = p[0];
    if (lead < 0x80)
        return {lead, 1};
    u32 size = 0, cp = 0, min = 0;
    if (lead < 0xC0) {
        return {};
    } else if (lead < 0xE0) {
        size = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead < 0xF0) {
        size = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead < 0xF8) {
        size = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return {};
    }
    if (size > maxSize || size > remaining)
        return {};
    for (u32 i = 1; i < size; ++i) {
        if (!sIsContinuation(p[i]))
            return {};
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > kMaxCodePoint || sIsSurrogate(cp))
        return {};
    return {cp, size};
}

void sReport(u32* count, u32 value)
{
    if (count)
        *count = value;
}

QELError sUTF8ToUnits(const u8* in, u32 len, u16* out, u32 capacity, u32* units, u32* bytesUsed,
                      bool ucs2)
{
    sReport(units, 0);
    sReport(bytesUsed, 0);
    if (!in) {
        if (out && capacity)
            out[0] = 0;
        return kQELError_NoErr;
    }
    const u64 limit = out ? capacity : UINT64_MAX;
    u32 produced = 0, used = 0;
    QELError result = kQELError_NoErr;
    while (produced < limit && used < len && in[used] != 0) {
        const Decoded d = sDecodeUTF8(in + used, len - used, ucs2 ? 3 : 4);
        if (d.size == 0)
            return kQELError_BadUTF8;
        const u32 need = d.cp >= 0x10000 ? 2 : 1;
        if (out) {
            if (capacity - produced < need) {
                // Half a surrogate pair is never stored.
                result = kQELError_BufferTooSmall;
                break;
            }
            if (need == 2) {
                const u32 v = d.cp - 0x10000;
                out[produced] = static_cast<u16>(0xD800 + (v >> 10));
                out[produced + 1] = static_cast<u16>(0xDC00 + (v & 0x3FF));
            } else {
                out[produced] = static_cast<u16>(d.cp);
            }
        }
        produced += need;
        used += d.size;
    }
    if (out) {
        if (produced >= capacity)
            result = kQELError_BufferTooSmall;
        if (result == kQELError_NoErr)
            out[produced] = 0;
    }
    sReport(units, produced);
    sReport(bytesUsed, used);
    return result;
}

// The NUL that the Z forms keep in the destination's last slot.
QELError sTerminateLast(QELError result, u16* out, u32 capacity, u32* units)
{
    if (out && capacity) {
        out[capacity - 1] = 0;
        if (units && *units > capacity - 1)
            *units = capacity - 1;
    }
    return result;
}

QELError sTerminateLast(QELError result, u8* out, u32 size, u32* bytes)
{
    if (out && size) {
        out[size - 1] = 0;
        if (bytes && *bytes > size - 1)
            *bytes = size - 1;
    }
    return result;
}

// The bytes needed for the units up to len or the first NUL.
QELError sCountUTF8(const u16* in, u32 units, bool pairs, u32* bytes)
{
    u64 total = 0;
    for (u32 i = 0; i < units && in[i] != 0; ++i) {
        const u16 u = in[i];
        // A unit of a pair takes half of the pair's four bytes.
        total += (pairs && sIsSurrogate(u)) ? 2 : sUTF8Length(u);
    }
    if (total > UINT32_MAX) {
        sReport(bytes, UINT32_MAX);
        return kQELError_BufferTooSmall;
    }
    sReport(bytes, u32(total));
    return kQELError_NoErr;
}

// UTF-16 (pairs set) or UCS-2 units to UTF-8.
QELError sUnitsToUTF8(const u16* in, u32 units, u8* out, u32 size, u32* bytes, bool pairs)
{
    sReport(bytes, 0);
    if (!in) {
        if (out && size)
            out[0] = 0;
        return kQELError_NoErr;
    }
    if (!out)
        return sCountUTF8(in, units, pairs, bytes);
    u32 written = 0, i = 0;
    while (written < size && i < units && in[i] != 0) {
        u32 cp = in[i];
        u32 consumed = 1;
        if (pairs && sIsSurrogate(cp)) {
            if (!sIsHighSurrogate(cp) || i + 1 >= units || !sIsLowSurrogate(in[i + 1]))
                break; // a surrogate outside a pair ends the text
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            consumed = 2;
        }
        if (size - written < sUTF8Length(cp)) {
            // Only whole characters are written; what is left did not fit.
            out[written] = 0;
            sReport(bytes, written);
            return kQELError_BufferTooSmall;
        }
        written += sEncodeUTF8(cp, out + written);
        i += consumed;
    }
    sReport(bytes, written);
    if (written >= size)
        return kQELError_BufferTooSmall;
    out[written] = 0;
    return kQELError_NoErr;
}

} // namespace

QELError qelUTF8StringToUTF16Ex(const u8* in, u32 len, u16* out, u32 capacity, u32* units,
                                u32* bytesUsed)
{
    return sUTF8ToUnits(in, len, out, capacity, units, bytesUsed, false);
}

QELError qelUTF8StringToUTF16(const u8* in, u32 len, u16* out, u32 capacity, u32* units)
{
    return sUTF8ToUnits(in, len, out, capacity, units, nullptr, false);
}

QELError qelUTF8StringToUTF16Z(const u8* in, u32 len, u16* out, u32 capacity, u32* units)
{
    return sTerminateLast(sUTF8ToUnits(in, len, out, capacity, units, nullptr, false), out,
                          capacity, units);
}

QELError qelUTF8StringToUCS2(const u8* in, u32 len, u16* out, u32 capacity, u32* units)
{
    return sUTF8ToUnits(in, len, out, capacity, units, nullptr, true);
}

QELError qelUTF8StringToUCS2Z(const u8* in, u32 len, u16* out, u32 capacity, u32* units)
{
    return sTerminateLast(sUTF8ToUnits(in, len, out, capacity, units, nullptr, true), out,
                          capacity, units);
}

QELError qelUTF16StringToUTF8(const u16* in, u32 units, u8* out, u32 size, u32* bytes)
{
    return sUnitsToUTF8(in, units, out, size, bytes, true);
}

QELError qelUTF16StringToUTF8Z(const u16* in, u32 units, u8* out, u32 size, u32* bytes)
{
    return sTerminateLast(sUnitsToUTF8(in, units, out, size, bytes, true), out, size, bytes);
}

QELError qelUCS2StringToUTF8(const u16* in, u32 units, u8* out, u32 size, u32* bytes)
{
    return sUnitsToUTF8(in, units, out, size, bytes, false);
}

QELError qelUCS2StringToUTF8Z(const u16* in, u32 units, u8* out, u32 size, u32* bytes)
{
    return sTerminateLast(sUnitsToUTF8(in, units, out, size, bytes, true), out, size, bytes);
}

u32 qelUnicodePointToUTF8(u32 cp, u8* out)
{
    if (!out)
        return 0;
    if (cp == 0 || cp > kMaxCodePoint) {
        out[0] = 0;
        return 0;
    }
    const u32 n = sEncodeUTF8(cp, out);
    out[n] = 0;
    return n;
}
