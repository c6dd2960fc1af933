#include "mail/codec/base64.h"

#include "QELerrors.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineChars = 76;
constexpr size_t kLineGroups = kLineChars / 4;

// Two alphabet characters for every 12-bit value: halves the look-ups of
// the encoder's inner loop.
using CharPair = std::array<char, 2>;
constexpr std::array<CharPair, 4096> sMakePairTable()
{
    std::array<CharPair, 4096> table{};
    for (size_t v = 0; v < table.size(); ++v)
        table[v] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
    return table;
}
constexpr auto kEncodePairs = sMakePairTable();

// Decoding values: 0..63 for the alphabet, kSpace for the white space that
// is skipped, 0xFF for everything else ('=' and bytes of 0x80 and above
// included), which enters the bit arithmetic unchanged.
constexpr u8 kSpace = 0xFE;
constexpr u8 kOther = 0xFF;
constexpr std::array<u8, 256> sMakeValueTable()
{
    std::array<u8, 256> table{};
    for (auto& v : table)
        v = kOther;
    for (u8 i = 0; i < 64; ++i)
        table[static_cast<u8>(kAlphabet[i])] = i;
    for (char c : {' ', '\t', '\r', '\n', '\v', '\f'})
        table[static_cast<u8>(c)] = kSpace;
    return table;
}
constexpr auto kValues = sMakeValueTable();

// The fast decoding path looks up four characters at once in tables that
// already hold each value at its place in the 24-bit group; anything that is
// not an alphabet character sets kNotFast, which sends the group to the
// exact (slow) path.
constexpr u32 kNotFast = 0x01000000;
constexpr std::array<u32, 256> sMakeShiftedTable(unsigned shift)
{
    std::array<u32, 256> table{};
    for (size_t c = 0; c < 256; ++c)
        table[c] = kValues[c] < 64 ? static_cast<u32>(kValues[c]) << shift : kNotFast;
    return table;
}
constexpr auto kShift18 = sMakeShiftedTable(18);
constexpr auto kShift12 = sMakeShiftedTable(12);
constexpr auto kShift6 = sMakeShiftedTable(6);
constexpr auto kShift0 = sMakeShiftedTable(0);

inline void sEncodeGroup(const u8* in, char* out)
{
    const u32 v = (u32{in[0]} << 16) | (u32{in[1]} << 8) | in[2];
    std::memcpy(out, kEncodePairs[v >> 12].data(), 2);
    std::memcpy(out + 2, kEncodePairs[v & 0xFFF].data(), 2);
}

// Writes `groups` full groups of three bytes; returns the characters written.
inline size_t sEncodeGroups(const u8* in, size_t groups, char* out)
{
    for (size_t g = 0; g < groups; ++g)
        sEncodeGroup(in + 3 * g, out + 4 * g);
    return 4 * groups;
}

// Characters of the last, partial group (1 or 2 bytes) with its '=' fill.
inline size_t sEncodeTail(const u8* in, size_t rest, char* out)
{
    if (rest == 0)
        return 0;
    const u32 v = (u32{in[0]} << 16) | (rest == 2 ? u32{in[1]} << 8 : 0);
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
    return 4;
}

// Fills `out` with the whole encoding; returns the characters written.
size_t sEncode(const u8* in, size_t n, bool lineBreaks, char* out)
{
    const size_t fullGroups = n / 3;
    size_t written = 0;
    if (!lineBreaks) {
        written = sEncodeGroups(in, fullGroups, out);
        return written + sEncodeTail(in + 3 * fullGroups, n % 3, out + written);
    }
    size_t groupsLeft = fullGroups;
    const u8* p = in;
    while (groupsLeft >= kLineGroups) {
        written += sEncodeGroups(p, kLineGroups, out + written);
        out[written++] = '\r';
        out[written++] = '\n';
        p += 3 * kLineGroups;
        groupsLeft -= kLineGroups;
    }
    written += sEncodeGroups(p, groupsLeft, out + written);
    p += 3 * groupsLeft;
    const size_t tail = sEncodeTail(p, n % 3, out + written);
    written += tail;
    // A tail that completes a line of 76 characters gets its CRLF too.
    if (tail != 0 && groupsLeft + 1 == kLineGroups) {
        out[written++] = '\r';
        out[written++] = '\n';
    }
    return written;
}

enum class GroupResult { More, Done, Truncated };

struct Decoder {
    const u8* in;
    size_t length;
    size_t pos = 0;
    u8* out;
    size_t written = 0;

    bool SkipSpace()
    {
        while (pos < length && kValues[in[pos]] == kSpace)
            ++pos;
        return pos < length;
    }

    // One group read character by character with every rule of the format:
    // white space between characters, '=' ending the data, truncation.
    GroupResult SlowGroup()
    {
        if (!SkipSpace())
            return GroupResult::Done;
        const u8 c1 = in[pos++];
        if (!SkipSpace())
            return GroupResult::Truncated;
        const u8 c2 = in[pos++];
        if (!SkipSpace())
            return GroupResult::Truncated;
        const u8 c3 = in[pos++];
        const unsigned v1 = kValues[c1], v2 = kValues[c2], v3 = kValues[c3];
        out[written++] = static_cast<u8>((v1 << 2) | (v2 >> 4));
        if (!SkipSpace())
            return GroupResult::Truncated;
        const u8 c4 = in[pos++];
        if (c3 == '=')
            return GroupResult::Done;
        out[written++] = static_cast<u8>((v2 << 4) | (v3 >> 2));
        if (c4 == '=')
            return GroupResult::Done;
        out[written++] = static_cast<u8>((v3 << 6) | kValues[c4]);
        return GroupResult::More;
    }

    // Whole groups of four alphabet characters, the common case.
    void FastGroups()
    {
        while (length - pos >= 4) {
            const u8* p = in + pos;
            const u32 v = kShift18[p[0]] | kShift12[p[1]] | kShift6[p[2]] | kShift0[p[3]];
            if (v & kNotFast)
                return;
            out[written] = static_cast<u8>(v >> 16);
            out[written + 1] = static_cast<u8>(v >> 8);
            out[written + 2] = static_cast<u8>(v);
            written += 3;
            pos += 4;
        }
    }

    GroupResult Run()
    {
        for (;;) {
            FastGroups();
            const GroupResult r = SlowGroup();
            if (r != GroupResult::More)
                return r;
        }
    }
};

QELError sDecode(const char* text, u32 length, u8** bytes, u32* bytesLength, bool partial)
{
    if (bytes)
        *bytes = nullptr;
    if (bytesLength)
        *bytesLength = 0;
    if (!text || !bytes || !bytesLength)
        return kQELError_BadParameters;
    // Four characters give at most three bytes, white space gives none.
    const size_t capacity = size_t{length} * 3 / 4 + 1;
    auto* out = static_cast<u8*>(std::malloc(capacity));
    if (!out)
        return kQELError_OutOfMemory;
    Decoder decoder{reinterpret_cast<const u8*>(text), length, 0, out};
    const GroupResult result = decoder.Run();
    if (result == GroupResult::Truncated && !partial) {
        std::free(out);
        return kQELError_CorruptData;
    }
    out[decoder.written] = 0;
    *bytes = out;
    *bytesLength = static_cast<u32>(decoder.written);
    return result == GroupResult::Truncated ? kQELError_CorruptData : kQELError_NoErr;
}

} // namespace

QELError QELMailBase64Encode(const u8* bytes, u32 length, u8 lineBreaks, char** text,
                             u32* textLength)
{
    if (text)
        *text = nullptr;
    if (textLength)
        *textLength = 0;
    if ((!bytes && length != 0) || !text || !textLength)
        return kQELError_BadParameters;
    const size_t chars = (size_t{length} + 2) / 3 * 4;
    const size_t total = lineBreaks ? chars + 2 * (chars / kLineChars) : chars;
    if (total > UINT32_MAX)
        return kQELError_OutOfMemory;
    auto* out = static_cast<char*>(std::malloc(total + 1));
    if (!out)
        return kQELError_OutOfMemory;
    const size_t written = sEncode(bytes, length, lineBreaks != 0, out);
    out[written] = 0;
    *text = out;
    *textLength = static_cast<u32>(written);
    return kQELError_NoErr;
}

QELError QELMailBase64Decode(const char* text, u32 length, u8** bytes, u32* bytesLength)
{
    return sDecode(text, length, bytes, bytesLength, false);
}

QELError QELMailBase64DecodePartial(const char* text, u32 length, u8** bytes,
                                    u32* bytesLength)
{
    return sDecode(text, length, bytes, bytesLength, true);
}
