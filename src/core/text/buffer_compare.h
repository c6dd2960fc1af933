// Comparing and searching counted byte buffers. A null pointer counts as an
// empty buffer; case folding is ASCII upper-casing (toupper in the C locale),
// whatever locale the host has set.
#pragma once

#include "QELtypes.h"

// The difference of the first unequal bytes (as unsigned), else alen - blen
// (clamped to the range of int).
int buffcmp(const void* a, u32 alen, const void* b, u32 blen);
int buffcasecmp(const void* a, u32 alen, const void* b, u32 blen);

// Compares the first min(alen, blen) bytes: the first difference; when they
// agree, -1 if a is shorter than b, else 0 (a starts with b).
int buffcmpprefix(const void* a, u32 alen, const void* b, u32 blen);
int buffcasecmpprefix(const void* a, u32 alen, const void* b, u32 blen);

// a ends with b without regard to case; false when a is shorter.
bool buffcasehassuffix(const void* a, u32 alen, const void* b, u32 blen);

// Searches return a pointer into the haystack, or null. A null or empty
// needle, or a null haystack, finds nothing.
const u8* buffbuff(const void* hay, u32 hlen, const void* needle, u32 nlen);
const u8* buffcasebuff(const void* hay, u32 hlen, const void* needle, u32 nlen);
// The last occurrence.
const u8* buffrbuff(const void* hay, u32 hlen, const void* needle, u32 nlen);
const u8* buffrcasebuff(const void* hay, u32 hlen, const void* needle, u32 nlen);

// The first occurrence; an empty needle is found at the start of the haystack.
const u8* QELMailSearchMemoryForBuffer(const void* hay, u32 len, const void* needle, u32 n);
// The first occurrence of the NUL-terminated text s, compared exactly when
// caseSensitive is set and after case folding otherwise.
const u8* QELMailSearchMemoryForString(const void* hay, u32 len, const char* s, u8 caseSensitive);

// The same searches over text, handing back a pointer of the haystack's type.
inline const char* buffbuff(const char* hay, u32 hlen, const void* needle, u32 nlen)
{
    return reinterpret_cast<const char*>(buffbuff(static_cast<const void*>(hay), hlen, needle, nlen));
}
inline const char* buffcasebuff(const char* hay, u32 hlen, const void* needle, u32 nlen)
{
    return reinterpret_cast<const char*>(
        buffcasebuff(static_cast<const void*>(hay), hlen, needle, nlen));
}
inline const char* buffrbuff(const char* hay, u32 hlen, const void* needle, u32 nlen)
{
    return reinterpret_cast<const char*>(buffrbuff(static_cast<const void*>(hay), hlen, needle, nlen));
}
inline const char* buffrcasebuff(const char* hay, u32 hlen, const void* needle, u32 nlen)
{
    return reinterpret_cast<const char*>(
        buffrcasebuff(static_cast<const void*>(hay), hlen, needle, nlen));
}
inline const char* QELMailSearchMemoryForBuffer(const char* hay, u32 len, const void* needle, u32 n)
{
    return reinterpret_cast<const char*>(
        QELMailSearchMemoryForBuffer(static_cast<const void*>(hay), len, needle, n));
}
inline const char* QELMailSearchMemoryForString(const char* hay, u32 len, const char* s,
                                                u8 caseSensitive)
{
    return reinterpret_cast<const char*>(
        QELMailSearchMemoryForString(static_cast<const void*>(hay), len, s, caseSensitive));
}
