#include "core/text/buffer_compare.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr u8 sUpper(u8 c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<u8>(c - 'a' + 'A') : c;
}

struct Exact {
    static u8 fold(u8 c) { return c; }
};
struct Folded {
    static u8 fold(u8 c) { return sUpper(c); }
};

const u8* sBytes(const void* p) { return static_cast<const u8*>(p); }

// Difference of the first unequal bytes within n, or 0.
template <typename Fold>
int sFirstDifference(const u8* a, const u8* b, u32 n)
{
    for (u32 i = 0; i < n; ++i) {
        const int d = int(Fold::fold(a[i])) - int(Fold::fold(b[i]));
        if (d != 0)
            return d;
    }
    return 0;
}

template <typename Fold>
bool sEqualAt(const u8* a, const u8* b, u32 n)
{
    return sFirstDifference<Fold>(a, b, n) == 0;
}

template <typename Fold>
int sCompare(const void* a, u32 alen, const void* b, u32 blen)
{
    if (!a)
        alen = 0;
    if (!b)
        blen = 0;
    const int d = sFirstDifference<Fold>(sBytes(a), sBytes(b), std::min(alen, blen));
    if (d != 0)
        return d;
    const i64 diff = i64(alen) - i64(blen);
    return int(std::clamp<i64>(diff, INT_MIN, INT_MAX));
}

template <typename Fold>
int sComparePrefix(const void* a, u32 alen, const void* b, u32 blen)
{
    if (!a)
        alen = 0;
    if (!b)
        blen = 0;
    const int d = sFirstDifference<Fold>(sBytes(a), sBytes(b), std::min(alen, blen));
    if (d != 0)
        return d;
    return alen < blen ? -1 : 0;
}

template <typename Fold>
const u8* sFindFirst(const u8* hay, u32 hlen, const u8* needle, u32 nlen)
{
    if (!hay || !needle || nlen == 0 || hlen < nlen)
        return nullptr;
    for (u32 i = 0; i <= hlen - nlen; ++i) {
        if (sEqualAt<Fold>(hay + i, needle, nlen))
            return hay + i;
    }
    return nullptr;
}

template <typename Fold>
const u8* sFindLast(const u8* hay, u32 hlen, const u8* needle, u32 nlen)
{
    if (!hay || !needle || nlen == 0 || hlen < nlen)
        return nullptr;
    for (u32 i = hlen - nlen + 1; i-- > 0;) {
        if (sEqualAt<Fold>(hay + i, needle, nlen))
            return hay + i;
    }
    return nullptr;
}

// Exact search through the C library's tuned memmem.
const u8* sFindExact(const u8* hay, u32 hlen, const u8* needle, u32 nlen)
{
    if (!hay || !needle || nlen == 0)
        return nullptr;
    return static_cast<const u8*>(memmem(hay, hlen, needle, nlen));
}

} // namespace

int buffcmp(const void* a, u32 alen, const void* b, u32 blen)
{
    return sCompare<Exact>(a, alen, b, blen);
}

int buffcasecmp(const void* a, u32 alen, const void* b, u32 blen)
{
    return sCompare<Folded>(a, alen, b, blen);
}

int buffcmpprefix(const void* a, u32 alen, const void* b, u32 blen)
{
    return sComparePrefix<Exact>(a, alen, b, blen);
}

int buffcasecmpprefix(const void* a, u32 alen, const void* b, u32 blen)
{
    return sComparePrefix<Folded>(a, alen, b, blen);
}

bool buffcasehassuffix(const void* a, u32 alen, const void* b, u32 blen)
{
    if (!a)
        alen = 0;
    if (!b)
        blen = 0;
    if (alen < blen)
        return false;
    return sEqualAt<Folded>(sBytes(a) + (alen - blen), sBytes(b), blen);
}

const u8* buffbuff(const void* hay, u32 hlen, const void* needle, u32 nlen)
{
    return sFindExact(sBytes(hay), hlen, sBytes(needle), nlen);
}

const u8* buffcasebuff(const void* hay, u32 hlen, const void* needle, u32 nlen)
{
    return sFindFirst<Folded>(sBytes(hay), hlen, sBytes(needle), nlen);
}

const u8* buffrbuff(const void* hay, u32 hlen, const void* needle, u32 nlen)
{
    return sFindLast<Exact>(sBytes(hay), hlen, sBytes(needle), nlen);
}

const u8* buffrcasebuff(const void* hay, u32 hlen, const void* needle, u32 nlen)
{
    return sFindLast<Folded>(sBytes(hay), hlen, sBytes(needle), nlen);
}

const u8* QELMailSearchMemoryForBuffer(const void* hay, u32 len, const void* needle, u32 n)
{
    if (n == 0)
        return sBytes(hay);
    return sFindExact(sBytes(hay), len, sBytes(needle), n);
}

const u8* QELMailSearchMemoryForString(const void* hay, u32 len, const char* s, u8 caseSensitive)
{
    if (!s)
        return nullptr;
    const size_t n = std::strlen(s);
    if (n == 0)
        return sBytes(hay);
    if (n > len)
        return nullptr;
    if (caseSensitive)
        return sFindExact(sBytes(hay), len, sBytes(s), u32(n));
    return sFindFirst<Folded>(sBytes(hay), len, sBytes(s), u32(n));
}
