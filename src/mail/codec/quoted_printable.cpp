#include "mail/codec/quoted_printable.h"

#include "QELerrors.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kMaxLine = 76;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Encoder byte classes.
enum : u8 {
    kPlain = 0,    // written as is wherever it stands
    kMidLine = 1,  // '.', blank: written as is unless it ends its line
    kNotFirst = 2, // 'f', 'F': written as is unless it starts its line
    kEscape = 3,   // always =XX
};

constexpr std::array<u8, 256> sMakeEncodeClasses()
{
    std::array<u8, 256> table{};
    for (size_t c = 0; c < 256; ++c)
        table[c] = (c < 32 && c != '\t') || c == '=' || c > 126 ? kEscape : kPlain;
    for (char c : {'.', ' ', '\t'})
        table[static_cast<u8>(c)] = kMidLine;
    table['f'] = kNotFirst;
    table['F'] = kNotFirst;
    return table;
}
constexpr auto kEncodeClasses = sMakeEncodeClasses();

// The length of the run from `i` of bytes written unchanged that need no
// soft break before them: no escape, not followed by CR (so not ending a
// line), no 'f' that starts a line, and at most `room` of them.
inline size_t sPlainRun(const u8* in, size_t n, size_t i, size_t room)
{
    const size_t end = n - 1 - i < room ? n - 1 : i + room;
    size_t j = i;
    while (j < end) {
        const u8 cls = kEncodeClasses[in[j]];
        if (cls == kEscape || in[j + 1] == '\r' ||
            (cls == kNotFirst && (j == 0 || in[j - 1] == '\n')))
            break;
        ++j;
    }
    return j - i;
}

inline bool sIsCRLF(const u8* p, size_t at, size_t n)
{
    return at + 1 < n && p[at] == '\r' && p[at + 1] == '\n';
}

inline bool sStartsFrom(const u8* p, size_t n)
{
    constexpr char kFrom[] = "from ";
    if (n < 5)
        return false;
    for (size_t i = 0; i < 5; ++i) {
        u8 c = p[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<u8>(c + ('a' - 'A'));
        if (c != static_cast<u8>(kFrom[i]))
            return false;
    }
    return true;
}

// Writes the encoding into `out`, which holds the worst case; returns its length.
size_t sEncode(const u8* in, size_t n, char* out)
{
    size_t o = 0;
    size_t line = 0;
    size_t i = 0;
    while (i < n) {
        // Common case: a run of plain bytes in mid-line, copied at once.
        // A byte needs 2 places (its own and one for a soft break).
        if (line < kMaxLine - 1) {
            const size_t run = sPlainRun(in, n, i, kMaxLine - 1 - line);
            if (run != 0) {
                std::memcpy(out + o, in + i, run);
                o += run;
                line += run;
                i += run;
                continue;
            }
        }
        const u8 c = in[i];
        const u8 cls = kEncodeClasses[c];
        if (c == '\r' && i + 1 < n && in[i + 1] == '\n') {
            out[o++] = '\r';
            out[o++] = '\n';
            line = 0;
            i += 2;
            continue;
        }
        const bool endsLine = i + 1 == n || sIsCRLF(in, i + 1, n);
        const bool startsLine = i == 0 || (i >= 2 && in[i - 2] == '\r' && in[i - 1] == '\n');
        bool escape = cls == kEscape;
        if (c == '.')
            escape = startsLine && endsLine;
        else if (c == ' ' || c == '\t')
            escape = endsLine;
        else if (cls == kNotFirst)
            escape = startsLine && sStartsFrom(in + i, n - i);
        // One place stays free for the '=' of a soft break unless the byte
        // ends its line.
        const size_t room = (escape ? 3 : 1) + (endsLine ? 0 : 1);
        if (line + room > kMaxLine) {
            out[o++] = '=';
            out[o++] = '\r';
            out[o++] = '\n';
            line = 0;
        }
        if (escape) {
            out[o++] = '=';
            out[o++] = kHexDigits[c >> 4];
            out[o++] = kHexDigits[c & 15];
            line += 3;
        } else {
            out[o++] = static_cast<char>(c);
            line += 1;
        }
        ++i;
    }
    return o;
}

constexpr u8 kNotHex = 0xFF;
constexpr std::array<u8, 256> sMakeHexValues()
{
    std::array<u8, 256> table{};
    for (auto& v : table)
        v = kNotHex;
    for (u8 i = 0; i < 10; ++i)
        table['0' + i] = i;
    for (u8 i = 0; i < 6; ++i) {
        table['A' + i] = static_cast<u8>(10 + i);
        table['a' + i] = static_cast<u8>(10 + i);
    }
    return table;
}
constexpr auto kHexValues = sMakeHexValues();

// Decoder byte classes: anything not listed is copied and clears the blanks.
enum : u8 { kCopy = 0, kEquals = 1, kBlank = 2, kLineEnd = 3 };
constexpr std::array<u8, 256> sMakeDecodeClasses()
{
    std::array<u8, 256> table{};
    table['='] = kEquals;
    table[' '] = kBlank;
    table['\t'] = kBlank;
    table['\r'] = kLineEnd;
    table['\n'] = kLineEnd;
    return table;
}
constexpr auto kDecodeClasses = sMakeDecodeClasses();

// Decodes into `out` (room for n bytes); returns the length.
size_t sDecode(const u8* in, size_t n, u8* out)
{
    size_t o = 0;
    size_t blanks = 0; // blanks just written that a line end removes again
    size_t i = 0;
    while (i < n) {
        const u8 c = in[i];
        switch (kDecodeClasses[c]) {
        case kCopy: {
            size_t j = i + 1;
            while (j < n && kDecodeClasses[in[j]] == kCopy)
                ++j;
            std::memcpy(out + o, in + i, j - i);
            o += j - i;
            blanks = 0;
            i = j;
            break;
        }
        case kBlank:
            out[o++] = c;
            ++blanks;
            ++i;
            break;
        case kLineEnd:
            o -= blanks;
            blanks = 0;
            out[o++] = c;
            ++i;
            break;
        default: // '='
            blanks = 0;
            if (i + 2 < n && in[i + 1] == '\r' && in[i + 2] == '\n') {
                i += 3;
            } else if (i + 2 < n && kHexValues[in[i + 1]] != kNotHex &&
                       kHexValues[in[i + 2]] != kNotHex) {
                out[o++] = static_cast<u8>((kHexValues[in[i + 1]] << 4) | kHexValues[in[i + 2]]);
                i += 3;
            } else {
                out[o++] = '=';
                ++i;
            }
            break;
        }
    }
    return o - blanks;
}

// Cuts a buffer to its used length; a failed shrink keeps the larger block.
template <typename T> T* sShrink(T* block, size_t used)
{
    void* smaller = std::realloc(block, used);
    return smaller ? static_cast<T*>(smaller) : block;
}

} // namespace

QELError QELMailQuotedPrintableEncode(const u8* bytes, u32 length, char** text,
                                      u32* textLength)
{
    if (text)
        *text = nullptr;
    if (textLength)
        *textLength = 0;
    if (!text || (!bytes && length != 0))
        return kQELError_BadParameters;
    // Worst case: every byte escaped (3 characters) and a soft break (3 more)
    // after every 25 of them.
    const size_t n = length;
    const size_t capacity = 3 * (n + n / 25) + 7;
    auto* out = static_cast<char*>(std::malloc(capacity));
    if (!out)
        return kQELError_OutOfMemory;
    const size_t used = sEncode(bytes, n, out);
    if (used > UINT32_MAX) {
        std::free(out);
        return kQELError_OutOfMemory;
    }
    out[used] = 0;
    *text = sShrink(out, used + 1);
    if (textLength)
        *textLength = static_cast<u32>(used);
    return kQELError_NoErr;
}

QELError QELMailQuotedPrintableDecode(const char* text, u32 length, u8** bytes,
                                      u32* bytesLength)
{
    if (bytes)
        *bytes = nullptr;
    if (bytesLength)
        *bytesLength = 0;
    if (!bytes || (!text && length != 0))
        return kQELError_BadParameters;
    auto* out = static_cast<u8*>(std::malloc(size_t{length} + 1));
    if (!out)
        return kQELError_OutOfMemory;
    const size_t used = sDecode(reinterpret_cast<const u8*>(text), length, out);
    out[used] = 0;
    *bytes = sShrink(out, used + 1);
    if (bytesLength)
        *bytesLength = static_cast<u32>(used);
    return kQELError_NoErr;
}
