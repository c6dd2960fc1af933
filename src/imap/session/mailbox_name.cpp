// Mailbox names for the sent-items check: modified UTF-7 (RFC 3501) decoded
// to upper-case UTF-8, and the decoded name matched against the host's
// folder patterns, where "*" stands for any run of characters.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "core/text/buffer_compare.h"
#include "core/text/unicode.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_mailbox.h"
#include "imap/session/sent_items.h"

namespace QELProxy {

namespace {

using ByteBuffer = Buffer<unsigned char, MallocAllocator>;

constexpr unsigned char kNone = 255;

// The modified Base64 alphabet: A-Z a-z 0-9 + ,
constexpr unsigned char ModBaseVals[128] = {
    kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
    kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
    kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
    kNone, kNone, kNone, kNone, 62,    63,    kNone, kNone, kNone, 52,    53,    54,    55,
    56,    57,    58,    59,    60,    61,    kNone, kNone, kNone, kNone, kNone, kNone, kNone,
    0,     1,     2,     3,     4,     5,     6,     7,     8,     9,     10,    11,    12,
    13,    14,    15,    16,    17,    18,    19,    20,    21,    22,    23,    24,    25,
    kNone, kNone, kNone, kNone, kNone, kNone, 26,    27,    28,    29,    30,    31,    32,
    33,    34,    35,    36,    37,    38,    39,    40,    41,    42,    43,    44,    45,
    46,    47,    48,    49,    50,    51,    kNone, kNone, kNone, kNone, kNone,
};
static_assert(sizeof(ModBaseVals) == 128);

// A byte of 0x80 and above is outside the alphabet and outside the table.
unsigned sValue(unsigned char c)
{
    return c < sizeof(ModBaseVals) ? ModBaseVals[c] : kNone;
}

[[noreturn]] void sMalformed()
{
    QEL_THROW("IMAPMailbox::DecodeName", kQELError_CorruptData);
}

// One run after "&", up to and including its closing "-"; `in` is left
// after the "-".
void sModifiedBase64Decode(const unsigned char*& in, const unsigned char* end, ByteBuffer& out,
                           unsigned long& outLength)
{
    if (in == nullptr || end == nullptr)
        QEL_THROW("sModifiedBase64Decode", kQELError_BadParameters);
    const size_t need = static_cast<size_t>(end - in) * 3 / 4;
    if (out.size() < need)
        out.alloc(need);
    outLength = 0;
    auto put = [&](unsigned value) {
        if (outLength >= out.size())
            sMalformed();
        out.data()[outLength++] = static_cast<unsigned char>(value);
    };
    auto next = [&]() {
        if (in == end)
            sMalformed(); // no closing "-"
        return *in++;
    };
    for (;;) {
        const unsigned char c1 = next();
        if (c1 == '-')
            return;
        const unsigned char c2 = next();
        if (c2 == '-')
            sMalformed();
        const unsigned a = sValue(c1);
        const unsigned b = sValue(c2);
        put(a << 2 | b >> 4);
        const unsigned char c3 = next();
        if (c3 == '-')
            return;
        const unsigned c = sValue(c3);
        put(b << 4 | c >> 2);
        const unsigned char c4 = next();
        if (c4 == '-')
            return;
        put(c << 6 | sValue(c4));
    }
}

// The decoded run as upper-cased UTF-16 units, written as UTF-8.
void sWriteRun(const ByteBuffer& run, unsigned long runLength, ByteBuffer& out, size_t& written)
{
    if (runLength % 2 != 0)
        sMalformed();
    std::vector<u16> units(runLength / 2);
    for (size_t i = 0; i < units.size(); ++i) {
        u16 unit = static_cast<u16>(run.data()[2 * i] << 8 | run.data()[2 * i + 1]);
        if ((unit & 0xF800) != 0xD800)
            unit = static_cast<u16>(qelUnicodePointToUpper(unit));
        units[i] = unit;
    }
    const size_t room = std::min<size_t>(out.size() - written, std::numeric_limits<u32>::max());
    u32 bytes = 0;
    QEL_THROW_IF_ERROR("IMAPMailbox::DecodeName",
                       qelUTF16StringToUTF8(units.data(), static_cast<u32>(units.size()),
                                            out.data() + written, static_cast<u32>(room), &bytes));
    written += bytes;
}

bool sMatchPattern(std::string_view pattern, const unsigned char* name, size_t length)
{
    size_t patternEnd = pattern.size();
    size_t nameEnd = length;
    while (patternEnd > 0 && nameEnd > 0 && pattern[patternEnd - 1] != '*' &&
           static_cast<unsigned char>(pattern[patternEnd - 1]) == name[nameEnd - 1]) {
        --patternEnd;
        --nameEnd;
    }
    size_t p = 0;
    size_t n = 0;
    while (p < patternEnd) {
        if (pattern[p] != '*') {
            if (n >= nameEnd || static_cast<unsigned char>(pattern[p]) != name[n])
                return false;
            ++p;
            ++n;
            continue;
        }
        while (p < patternEnd && pattern[p] == '*')
            ++p;
        if (p == patternEnd)
            return true; // a last "*" takes the rest of the name
        size_t runEnd = p;
        while (runEnd < patternEnd && pattern[runEnd] != '*')
            ++runEnd;
        const u8* found = buffbuff(name + n, static_cast<u32>(nameEnd - n), pattern.data() + p,
                                   static_cast<u32>(runEnd - p));
        if (found == nullptr)
            return false;
        n = static_cast<size_t>(found - name);
    }
    return n == nameEnd;
}

} // namespace

void IMAPMailbox::DecodeName(const unsigned char* name, unsigned long length, ByteBuffer& out)
{
    if (name == nullptr)
        QEL_THROW("IMAPMailbox::DecodeName", kQELError_BadParameters);
    const unsigned long eighth = length / 8;
    if (length > std::numeric_limits<unsigned long>::max() - eighth - 1)
        QEL_THROW("IMAPMailbox::DecodeName", kQELError_BufferTooSmall);
    ByteBuffer decoded(length + eighth + 1);
    ByteBuffer run;
    size_t written = 0;
    const unsigned char* const end = name + length;
    const unsigned char* in = name;
    while (in < end) {
        const unsigned char c = *in++;
        if (c != '&') {
            if (written >= decoded.size())
                QEL_THROW("IMAPMailbox::DecodeName", kQELError_BufferTooSmall);
            decoded.data()[written++] =
                c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
            continue;
        }
        if (in == end)
            sMalformed();
        if (*in == '-') {
            ++in;
            if (written >= decoded.size())
                QEL_THROW("IMAPMailbox::DecodeName", kQELError_BufferTooSmall);
            decoded.data()[written++] = '&';
            continue;
        }
        unsigned long runLength = 0;
        sModifiedBase64Decode(in, end, run, runLength);
        sWriteRun(run, runLength, decoded, written);
    }
    out.alloc(written);
    if (written != 0)
        std::memcpy(out.data(), decoded.data(), written);
}

bool IMAPMailbox::MatchName(const unsigned char* name, unsigned long length)
{
    if (name == nullptr && length != 0)
        return false;
    static const unsigned char kEmpty = 0;
    const unsigned char* bytes = name != nullptr ? name : &kEmpty;
    bool matched = false;
    ReadSentItemsFolderList([&](const SentItemsFolderList& patterns) {
        matched = std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
            return sMatchPattern(pattern, bytes, length);
        });
    });
    return matched;
}

bool IMAPMailbox::IsMatchingEnabled()
{
    bool enabled = false;
    ReadSentItemsFolderList(
        [&](const SentItemsFolderList& patterns) { enabled = !patterns.empty(); });
    return enabled;
}

} // namespace QELProxy
