#include "core/text/buffer_append.h"

#include "QELerrors.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr u64 kMaxU32 = std::numeric_limits<u32>::max();

// Grows a NUL-terminated text by n raw bytes. Leaves *s alone on failure.
QELError sGrowText(char** s, const void* data, size_t n)
{
    const size_t old = *s ? std::strlen(*s) : 0;
    if (n > kMaxU32 || old + n + 1 > kMaxU32)
        return kQELError_OutOfMemory;
    char* grown = static_cast<char*>(std::realloc(*s, old + n + 1));
    if (!grown)
        return kQELError_OutOfMemory;
    if (n)
        std::memcpy(grown + old, data, n);
    grown[old + n] = '\0';
    *s = grown;
    return kQELError_NoErr;
}

// vasprintf's result as an owned text.
struct Formatted {
    char* text = nullptr;
    int length = -1;
    ~Formatted() { std::free(text); }
};

} // namespace

void* buffdup(const void* p, u32 len)
{
    if (!p && len)
        return nullptr;
    // Not calloc: the copy overwrites every byte, zeroing them first only
    // doubled the writes of every owned I/O vector segment.
    void* copy = std::malloc(len ? len : 1);
    if (copy && len)
        std::memcpy(copy, p, len);
    else if (copy)
        *static_cast<u8*>(copy) = 0;
    return copy;
}

QELError strappend(char** s, const char* add)
{
    if (!s || !add)
        return kQELError_BadParameters;
    const QELError err = sGrowText(s, add, std::strlen(add));
    if (err != kQELError_NoErr) {
        std::free(*s);
        *s = nullptr;
    }
    return err;
}

QELError strappendformatted(char** s, const char* format, ...)
{
    if (!s || !format)
        return kQELError_BadParameters;
    Formatted f;
    va_list args;
    va_start(args, format);
    f.length = vasprintf(&f.text, format, args);
    va_end(args);
    if (f.length < 0) {
        f.text = nullptr;
        return kQELError_OutOfMemory;
    }
    return strappend(s, f.text);
}

QELError strappendmem(char** s, const void* data, u32 n)
{
    if (!s || (!data && n))
        return kQELError_BadParameters;
    return sGrowText(s, data, n);
}

QELError memappend(u8** buf, u32* len, const void* data, u32 n)
{
    if (!buf || !len || (!data && n))
        return kQELError_BadParameters;
    if (!*buf)
        *len = 0;
    const u64 total = u64(*len) + n;
    u8* grown = nullptr;
    if (total + 1 <= kMaxU32)
        grown = static_cast<u8*>(std::realloc(*buf, total + 1));
    if (!grown) {
        std::free(*buf);
        *buf = nullptr;
        *len = 0;
        return kQELError_OutOfMemory;
    }
    if (n)
        std::memcpy(grown + *len, data, n);
    grown[total] = 0;
    *buf = grown;
    *len = u32(total);
    return kQELError_NoErr;
}

QELError memappendstr(u8** buf, u32* len, const char* s)
{
    if (!s)
        return kQELError_BadParameters;
    const size_t n = std::strlen(s);
    if (n >= kMaxU32 && buf && len) {
        // Too long to count: the same outcome as an overflow in memappend.
        std::free(*buf);
        *buf = nullptr;
        *len = 0;
        return kQELError_OutOfMemory;
    }
    return memappend(buf, len, s, u32(n));
}

QELError memappendformatted(u8** buf, u32* len, const char* format, ...)
{
    if (!buf || !len || !format)
        return kQELError_BadParameters;
    Formatted f;
    va_list args;
    va_start(args, format);
    f.length = vasprintf(&f.text, format, args);
    va_end(args);
    if (f.length < 0) {
        f.text = nullptr;
        return kQELError_OutOfMemory;
    }
    return memappendstr(buf, len, f.text);
}

QELError QELMailSplitBuffer(u8* buf, u32* len, u32 at, u8** tail, u32* tailLen)
{
    if (!buf || !len || !tail || !tailLen)
        return kQELError_BadParameters;
    if (at > *len)
        return kQELError_BadParameters;
    const u32 n = *len - at;
    u8* rest = static_cast<u8*>(std::malloc(u64(n) + 1));
    if (!rest)
        return kQELError_OutOfMemory;
    std::memcpy(rest, buf + at, n);
    rest[n] = 0;
    // Only terminate inside the data: a buffer with no room behind its
    // last byte must not be written past.
    if (at < *len)
        buf[at] = 0;
    *len = at;
    *tail = rest;
    *tailLen = n;
    return kQELError_NoErr;
}
