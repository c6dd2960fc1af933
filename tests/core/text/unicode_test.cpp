#include "core/text/unicode.h"
#include "core/text/unicode_tables.h"

#include "QELerrors.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

static_assert(std::endian::native == std::endian::little, "the iconv comparisons use UTF-16LE");

namespace {

using Bytes = std::vector<u8>;
using Units = std::vector<u16>;

// What glibc's iconv makes of `in`, or nothing when it rejects it.
std::optional<std::string> Iconv(const char* to, const char* from, const void* in, size_t size)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1))
        return std::nullopt;
    std::string out(size * 4 + 16, '\0');
    char* src = const_cast<char*>(static_cast<const char*>(in));
    char* dst = out.data();
    size_t srcLeft = size, dstLeft = out.size();
    const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (r == size_t(-1))
        return std::nullopt;
    out.resize(out.size() - dstLeft);
    return out;
}

std::optional<Units> IconvUTF8ToUTF16(const Bytes& in)
{
    auto r = Iconv("UTF-16LE", "UTF-8", in.data(), in.size());
    if (!r)
        return std::nullopt;
    Units u(r->size() / 2);
    std::memcpy(u.data(), r->data(), r->size());
    return u;
}

std::optional<Bytes> IconvUTF16ToUTF8(const Units& in)
{
    auto r = Iconv("UTF-8", "UTF-16LE", in.data(), in.size() * 2);
    if (!r)
        return std::nullopt;
    return Bytes(r->begin(), r->end());
}

// Our UTF-8 to UTF-16 conversion into a destination of the exact size.
std::optional<Units> ToUTF16(const Bytes& in)
{
    u32 units = 99;
    if (qelUTF8StringToUTF16(in.data(), u32(in.size()), nullptr, 0, &units) != kQELError_NoErr)
        return std::nullopt;
    Units out(units + 1, 0xFFFF);
    u32 written = 0, used = 0;
    EXPECT_EQ(qelUTF8StringToUTF16Ex(in.data(), u32(in.size()), out.data(), u32(out.size()),
                                     &written, &used),
              kQELError_NoErr);
    EXPECT_EQ(written, units);
    EXPECT_EQ(used, in.size());
    EXPECT_EQ(out[units], 0);
    out.resize(units);
    return out;
}

Bytes ToUTF8(const Units& in)
{
    u32 bytes = 99;
    EXPECT_EQ(qelUTF16StringToUTF8(in.data(), u32(in.size()), nullptr, 0, &bytes), kQELError_NoErr);
    Bytes out(bytes + 1, 0xEE);
    u32 written = 0;
    EXPECT_EQ(qelUTF16StringToUTF8(in.data(), u32(in.size()), out.data(), u32(out.size()), &written),
              kQELError_NoErr);
    EXPECT_EQ(written, bytes);
    EXPECT_EQ(out[bytes], 0);
    out.resize(written);
    return out;
}

Bytes B(std::initializer_list<int> v) { return Bytes(v.begin(), v.end()); }

// Random text over every length of UTF-8 sequence, without NUL and surrogates.
std::u32string RandomText(std::mt19937& rng, size_t length)
{
    std::uniform_int_distribution<int> kind(0, 3);
    std::u32string s;
    for (size_t i = 0; i < length; ++i) {
        const u32 ranges[4][2] = {{1, 0x7F}, {0x80, 0x7FF}, {0x800, 0xFFFF}, {0x10000, 0x10FFFF}};
        const auto& r = ranges[kind(rng)];
        u32 cp = std::uniform_int_distribution<u32>(r[0], r[1])(rng);
        if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xE000;
        s.push_back(char32_t(cp));
    }
    return s;
}

} // namespace

TEST(UTF8ToUTF16, KnownConversions)
{
    struct Case {
        Bytes utf8;
        Units utf16;
    };
    const Case cases[] = {
        {B({0xF0, 0x9F, 0x98, 0x80}), {0xD83D, 0xDE00}},
        {B({'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC}), {'a', 0xE9, 0x20AC}},
        {B({0xF4, 0x8F, 0xBF, 0xBF}), {0xDBFF, 0xDFFF}}, // U+10FFFF
        {B({0xEF, 0xBF, 0xBF}), {0xFFFF}},
        {B({0xC2, 0x80, 0xDF, 0xBF}), {0x80, 0x7FF}},
        {B({}), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToUTF16(c.utf8), c.utf16);
        EXPECT_EQ(ToUTF8(c.utf16), c.utf8);
    }
}

TEST(UTF8ToUTF16, InvalidInputIsRejectedLikeIconv)
{
    const Bytes cases[] = {
        B({0x80}), B({0xBF}), B({'a', 0xC0, 0x80}),     // stray continuation; over-long NUL
        B({0xC1, 0xBF}), B({0xE0, 0x80, 0x80}), B({0xE0, 0x9F, 0xBF}),
        B({0xF0, 0x8F, 0xBF, 0xBF}),                   // over-long forms
        B({0xED, 0xA0, 0x80}), B({0xED, 0xBF, 0xBF}),  // encoded surrogates
        B({0xF4, 0x90, 0x80, 0x80}), B({0xF7, 0xBF, 0xBF, 0xBF}), // above U+10FFFF
        B({0xF8, 0x88, 0x80, 0x80, 0x80}), B({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}),
        B({0xFE}), B({0xFF}),                          // lead bytes F8-FF
        B({0xE2, 0x28, 0xA1}), B({0xE2, 0x82, 0x28}),  // a bad second or third byte
        B({0xF0, 0x9F, 0x98, 0x41}),                   // a bad fourth byte
        B({0xE2, 0x82}), B({0xF0, 0x9F, 0x98}),        // cut by the length
        B({0xC3, 0x00}),                               // cut by a NUL
    };
    for (const Bytes& in : cases) {
        SCOPED_TRACE(testing::PrintToString(in));
        if (std::find(in.begin(), in.end(), 0) == in.end()) {
            EXPECT_FALSE(IconvUTF8ToUTF16(in).has_value());
        }
        u16 out[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        u32 units = 77, used = 77;
        EXPECT_EQ(qelUTF8StringToUTF16Ex(in.data(), u32(in.size()), out, 8, &units, &used),
                  kQELError_BadUTF8);
        EXPECT_EQ(units, 0u);
        units = 77;
        EXPECT_EQ(qelUTF8StringToUTF16(in.data(), u32(in.size()), nullptr, 0, &units),
                  kQELError_BadUTF8);
        EXPECT_EQ(units, 0u);
        EXPECT_EQ(qelUTF8StringToUCS2(in.data(), u32(in.size()), nullptr, 0, &units),
                  kQELError_BadUTF8);
    }
}

TEST(UTF8ToUTF16, LimitsAndTermination)
{
    const Bytes abc = B({'a', 'b', 'c', 0, 'd'});
    u16 out[5];
    u32 units = 0, used = 0;
    // Exactly as many units as characters leaves no room for the NUL.
    EXPECT_EQ(qelUTF8StringToUTF16Ex(abc.data(), 3, out, 3, &units, &used), kQELError_BufferTooSmall);
    EXPECT_EQ(units, 3u);
    EXPECT_EQ(qelUTF8StringToUTF16Ex(abc.data(), 3, out, 4, &units, &used), kQELError_NoErr);
    EXPECT_EQ(units, 3u);
    EXPECT_EQ(out[3], 0);
    // A NUL in the input ends the text.
    EXPECT_EQ(qelUTF8StringToUTF16Ex(abc.data(), 5, out, 5, &units, &used), kQELError_NoErr);
    EXPECT_EQ(units, 3u);
    EXPECT_EQ(used, 3u);
    // The length ends it too, before an invalid byte.
    const Bytes tail = B({'x', 0xFF});
    EXPECT_EQ(qelUTF8StringToUTF16(tail.data(), 1, out, 5, &units), kQELError_NoErr);
    // No source: success with nothing counted.
    units = 5;
    EXPECT_EQ(qelUTF8StringToUTF16(nullptr, 4, out, 5, &units), kQELError_NoErr);
    EXPECT_EQ(units, 0u);

    // A pair that does not fit is not split; the counts say what was stored.
    const Bytes pair = B({'a', 0xF0, 0x9F, 0x98, 0x80});
    u16 two[2] = {0x1111, 0x2222};
    EXPECT_EQ(qelUTF8StringToUTF16Ex(pair.data(), 5, two, 2, &units, &used), kQELError_BufferTooSmall);
    EXPECT_EQ(units, 1u);
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(two[1], 0x2222);

    // UCS-2 has no room for characters above U+FFFF.
    EXPECT_EQ(qelUTF8StringToUCS2(pair.data(), 5, out, 5, &units), kQELError_BadUTF8);
    EXPECT_EQ(qelUTF8StringToUCS2(pair.data(), 1, out, 5, &units), kQELError_NoErr);
}

// Every conversion, at every capacity, stays inside its destination, and the
// Z forms leave it terminated.
TEST(UnicodeConversions, NeverWriteOutsideTheDestination)
{
    const Bytes utf8 = B({'a', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 0xE2, 0x82, 0xAC, 'z'});
    const Units utf16 = {'a', 0xE9, 0xD83D, 0xDE00, 0x20AC, 'z'};
    constexpr u16 kGuard16 = 0xBEEF;
    constexpr u8 kGuard8 = 0xA5;
    using To16 = QELError (*)(const u8*, u32, u16*, u32, u32*);
    using To8 = QELError (*)(const u16*, u32, u8*, u32, u32*);
    const std::pair<To16, bool> to16[] = {{qelUTF8StringToUTF16, false}, {qelUTF8StringToUTF16Z, true},
                                          {qelUTF8StringToUCS2, false}, {qelUTF8StringToUCS2Z, true}};
    const std::pair<To8, bool> to8[] = {{qelUTF16StringToUTF8, false}, {qelUTF16StringToUTF8Z, true},
                                        {qelUCS2StringToUTF8, false}, {qelUCS2StringToUTF8Z, true}};
    const Bytes bmp = B({'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 'z'}); // for UCS-2

    for (u32 capacity = 0; capacity <= 12; ++capacity) {
        SCOPED_TRACE(capacity);
        for (auto [convert, z] : to16) {
            const Bytes& in = (convert == qelUTF8StringToUCS2 || convert == qelUTF8StringToUCS2Z) ? bmp : utf8;
            Units dest(capacity + 4, kGuard16);
            u32 units = 0;
            const QELError err = convert(in.data(), u32(in.size()), dest.data() + 2, capacity, &units);
            EXPECT_TRUE(err == kQELError_NoErr || err == kQELError_BufferTooSmall);
            EXPECT_EQ(dest[0], kGuard16);
            EXPECT_EQ(dest[1], kGuard16);
            EXPECT_EQ(dest[capacity + 2], kGuard16);
            EXPECT_EQ(dest[capacity + 3], kGuard16);
            if (capacity == 0)
                continue;
            EXPECT_LE(units, capacity - (err == kQELError_NoErr || z ? 1 : 0));
            if (z || err == kQELError_NoErr) {
                EXPECT_EQ(dest[2 + units], 0) << "terminated behind the units counted";
            }
            if (z) {
                EXPECT_EQ(dest[2 + capacity - 1], 0);
            }
        }
        for (auto [convert, z] : to8) {
            Bytes dest(capacity + 4, kGuard8);
            u32 bytes = 0;
            const QELError err = convert(utf16.data(), u32(utf16.size()), dest.data() + 2, capacity, &bytes);
            EXPECT_TRUE(err == kQELError_NoErr || err == kQELError_BufferTooSmall);
            EXPECT_EQ(dest[0], kGuard8);
            EXPECT_EQ(dest[1], kGuard8);
            EXPECT_EQ(dest[capacity + 2], kGuard8);
            EXPECT_EQ(dest[capacity + 3], kGuard8);
            if (capacity == 0)
                continue;
            EXPECT_LE(bytes, capacity - 1 + (err == kQELError_NoErr || z ? 0 : 1));
            if (z) {
                EXPECT_EQ(dest[2 + capacity - 1], 0);
            }
        }
    }
}

TEST(UTF16ToUTF8, SizesAndSurrogates)
{
    u8 out[16];
    u32 bytes = 0;
    // A character that does not fit is not cut, and the result says so.
    const Units euro = {'a', 0x20AC};
    EXPECT_EQ(qelUTF16StringToUTF8(euro.data(), 2, out, 3, &bytes), kQELError_BufferTooSmall);
    EXPECT_EQ(bytes, 1u);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(qelUTF16StringToUTF8(euro.data(), 2, out, 4, &bytes), kQELError_BufferTooSmall);
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(qelUTF16StringToUTF8(euro.data(), 2, out, 5, &bytes), kQELError_NoErr);

    // A surrogate outside a pair ends the text: what comes before it is
    // what iconv makes of that prefix, while iconv refuses the whole.
    const Units lone[] = {{'a', 0xD800, 'b'}, {'a', 0xDC00, 'b'}, {'a', 0xD800}, {'a', 0xDBFF, 0xD800}};
    for (const Units& in : lone) {
        EXPECT_FALSE(IconvUTF16ToUTF8(in).has_value());
        EXPECT_EQ(qelUTF16StringToUTF8(in.data(), u32(in.size()), out, 16, &bytes), kQELError_NoErr);
        EXPECT_EQ(bytes, 1u);
        EXPECT_EQ(out[0], 'a');
        EXPECT_EQ(out[1], 0);
    }

    // The counting form: 2 bytes per surrogate unit, up to a NUL.
    const Units mixed = {'a', 0x7FF, 0x800, 0xD83D, 0xDE00, 0, 'x'};
    EXPECT_EQ(qelUTF16StringToUTF8(mixed.data(), u32(mixed.size()), nullptr, 0, &bytes), kQELError_NoErr);
    EXPECT_EQ(bytes, 1u + 2 + 3 + 4);
    EXPECT_EQ(qelUTF16StringToUTF8(nullptr, 3, out, 16, &bytes), kQELError_NoErr);
    EXPECT_EQ(bytes, 0u);
}

TEST(UCS2ToUTF8, EveryUnitIsOneCharacter)
{
    const Units in = {'a', 0xE9, 0xD83D, 0xDE00, 0xFFFD};
    u32 bytes = 0;
    EXPECT_EQ(qelUCS2StringToUTF8(in.data(), 5, nullptr, 0, &bytes), kQELError_NoErr);
    EXPECT_EQ(bytes, 1u + 2 + 3 + 3 + 3); // the count matches what is written
    u8 out[13];
    ASSERT_EQ(qelUCS2StringToUTF8(in.data(), 5, out, 13, &bytes), kQELError_NoErr);
    EXPECT_EQ(Bytes(out, out + bytes),
              B({'a', 0xC3, 0xA9, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80, 0xEF, 0xBF, 0xBD}));
    // The Z form combines the pair.
    ASSERT_EQ(qelUCS2StringToUTF8Z(in.data(), 5, out, 13, &bytes), kQELError_NoErr);
    EXPECT_EQ(Bytes(out, out + bytes), B({'a', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 0xEF, 0xBF, 0xBD}));

    // Text of the Basic Multilingual Plane converts as iconv's UCS-2 does.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        Units text;
        for (const char32_t c : RandomText(rng, 20))
            text.push_back(c > 0xFFFF ? u16(c >> 5) | 0x4000 : u16(c));
        const auto expected = Iconv("UTF-8", "UCS-2LE", text.data(), text.size() * 2);
        ASSERT_TRUE(expected);
        std::vector<u8> ours(text.size() * 3 + 1);
        ASSERT_EQ(qelUCS2StringToUTF8(text.data(), u32(text.size()), ours.data(), u32(ours.size()), &bytes),
                  kQELError_NoErr);
        EXPECT_EQ(std::string(ours.begin(), ours.begin() + bytes), *expected);
        u32 units = 0;
        Units back(text.size() + 1);
        ASSERT_EQ(qelUTF8StringToUCS2(ours.data(), bytes, back.data(), u32(back.size()), &units),
                  kQELError_NoErr);
        back.resize(units);
        EXPECT_EQ(back, text);
    }
}

TEST(UnicodeConversions, RoundTripsAgreeWithIconv)
{
    std::mt19937 rng(2024);
    for (int round = 0; round < 500; ++round) {
        const std::u32string text = RandomText(rng, 1 + round % 40);
        const auto utf8s = Iconv("UTF-8", "UTF-32LE", text.data(), text.size() * 4);
        ASSERT_TRUE(utf8s);
        const Bytes utf8(utf8s->begin(), utf8s->end());
        const auto utf16 = IconvUTF8ToUTF16(utf8);
        ASSERT_TRUE(utf16);
        EXPECT_EQ(ToUTF16(utf8), utf16);
        EXPECT_EQ(ToUTF8(*utf16), utf8);
    }
}

// Valid text with one byte changed: our verdict and output match iconv's.
TEST(UnicodeConversions, DamagedInputAgreesWithIconv)
{
    std::mt19937 rng(99);
    int rejected = 0;
    for (int round = 0; round < 2000; ++round) {
        const std::u32string text = RandomText(rng, 1 + round % 12);
        auto utf8s = Iconv("UTF-8", "UTF-32LE", text.data(), text.size() * 4);
        ASSERT_TRUE(utf8s);
        Bytes utf8(utf8s->begin(), utf8s->end());
        const size_t at = std::uniform_int_distribution<size_t>(0, utf8.size() - 1)(rng);
        utf8[at] = u8(std::uniform_int_distribution<int>(1, 255)(rng));
        if (round % 3 == 0)
            utf8.resize(at + 1); // often cut inside a sequence
        const auto expected = IconvUTF8ToUTF16(utf8);
        SCOPED_TRACE(testing::PrintToString(utf8));
        EXPECT_EQ(ToUTF16(utf8), expected);
        rejected += !expected;
    }
    EXPECT_GT(rejected, 500); // the damage really produced invalid input
}

TEST(UTF8Checks, IsntASCIIAndIsntUTF8)
{
    struct Case {
        Bytes bytes;
        bool notASCII, notUTF8;
    };
    const Case cases[] = {
        {B({'a', 'b'}), false, false},
        {B({'a', 0, 0xFF}), false, false},          // a NUL ends the check
        {B({0xC3, 0xA9}), true, false},
        {B({0xC0, 0x80}), true, false},             // over-long forms pass this check
        {B({0xF8, 0x88, 0x80, 0x80, 0x80}), true, false},       // five bytes
        {B({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}), true, false}, // six bytes
        {B({0xFE}), true, true},
        {B({0xFF}), true, true},
        {B({0x80}), true, true},
        {B({0xE2, 0x82}), true, true},              // cut by the length
        {B({0xE2, 0x00, 0xAC}), true, true},        // cut by a NUL
        {B({0xE2, 0x28, 0xAC}), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(qelIsntASCIIString(c.bytes.data(), u32(c.bytes.size())), c.notASCII);
        EXPECT_EQ(qelIsntUTF8String(c.bytes.data(), u32(c.bytes.size())), c.notUTF8);
    }
    const u8 e9 = 0xE9;
    EXPECT_FALSE(qelIsntUTF8String(&e9, 0));
    EXPECT_FALSE(qelIsntUTF8String(nullptr, 4));
    EXPECT_FALSE(qelIsntASCIIString(nullptr, 4));
}

TEST(UTF8Stepping, SizeStepAndCodePoint)
{
    struct Case {
        Bytes text; // NUL-terminated
        u32 size;
        u32 cp;
    };
    const Case cases[] = {
        {B({0}), 0, 0},
        {B({'A', 0}), 1, 'A'},
        {B({0xC3, 0xA9, 0}), 2, 0xE9},
        {B({0xE2, 0x82, 0xAC, 0}), 3, 0x20AC},
        {B({0xF0, 0x9F, 0x98, 0x80, 0}), 4, 0x1F600},
        {B({0xF8, 0x88, 0x80, 0x80, 0x80, 0}), 5, 0x200000},
        {B({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0}), 6, 0x7FFFFFFF},
        {B({0xC0, 0x80, 0}), 2, 0},                 // over-long NUL decodes to 0
        {B({0x80, 0}), 0, 0},
        {B({0xFE, 0x80, 0}), 0, 0},
        {B({0xC3, 'a', 0}), 0, 0},
        {B({0xF0, 0x9F, 0}), 0, 0},                 // cut by the NUL: never step past it
        {B({0xE2, 0x82, 0x41, 0}), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(qelUTF8CharSize(c.text.data()), c.size);
        EXPECT_EQ(qelUTF8ToUnicodePoint(c.text.data()), c.cp);
        EXPECT_EQ(qelIncrementUTF8StringPointer(c.text.data()), c.text.data() + (c.size ? c.size : 1));
    }
    EXPECT_EQ(qelUTF8CharSize(nullptr), 0u);
    EXPECT_EQ(qelUTF8ToUnicodePoint(nullptr), 0u);
}

TEST(UTF8Stepping, CodePointToUTF8)
{
    struct Case {
        u32 cp;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, {}}, {0x41, B({0x41})}, {0x7F, B({0x7F})}, {0x80, B({0xC2, 0x80})},
        {0x7FF, B({0xDF, 0xBF})}, {0x800, B({0xE0, 0xA0, 0x80})}, {0xFFFF, B({0xEF, 0xBF, 0xBF})},
        {0x10000, B({0xF0, 0x90, 0x80, 0x80})}, {0x10FFFF, B({0xF4, 0x8F, 0xBF, 0xBF})},
        {0x110000, {}}, {0xFFFFFFFF, {}},
    };
    for (const Case& c : cases) {
        u8 out[6] = {9, 9, 9, 9, 9, 9};
        const u32 n = qelUnicodePointToUTF8(c.cp, out);
        EXPECT_EQ(Bytes(out, out + n), c.bytes) << c.cp;
        EXPECT_EQ(out[n], 0);
        EXPECT_EQ(out[n + 1], 9);
        if (n) {
            EXPECT_EQ(qelUTF8ToUnicodePoint(out), c.cp);
        }
    }
}

TEST(UnicodeClasses, UpperCase)
{
    const std::pair<u32, u32> cases[] = {
        {'a', 'A'}, {'A', 'A'}, {0xE9, 0xC9}, {0xB5, 0x39C}, {0xFF, 0x178}, {0x131, 'I'},
        {0x17F, 'S'}, {0x3C2, 0x3A3}, {0x3F2, 0x3A3}, {0x561, 0x531}, {0x1E01, 0x1E00},
        {0x1F80, 0x1F88}, {0xFF41, 0xFF21}, {0x10D0, 0x10D0}, {0x2170, 0x2170}, {0x24D0, 0x24D0},
        {0xDF, 0xDF}, {0x10428, 0x10428}, {0x10061, 0x10061}, {0x7A, 'Z'}, {0x7B, 0x7B},
    };
    for (auto [cp, upper] : cases)
        EXPECT_EQ(qelUnicodePointToUpper(cp), upper) << std::hex << cp;

    Units s = {'m', 0xE4, 'l', 0x3C9, 0x20, 0xD83D, 0x10D0};
    qelUCS2StringToUpper(s.data(), u32(s.size()));
    EXPECT_EQ(s, (Units{'M', 0xC4, 'L', 0x3A9, 0x20, 0xD83D, 0x10D0}));
    qelUCS2StringToUpper(nullptr, 3);

    // The tables: sorted lower-case letters, each with a different partner.
    ASSERT_GT(kUCS2CaseCount, 600u);
    EXPECT_TRUE(std::is_sorted(ucs2lowerCodes, ucs2lowerCodes + kUCS2CaseCount, std::less_equal<>()));
    for (u32 i = 0; i < kUCS2CaseCount; ++i)
        EXPECT_NE(ucs2lowerCodes[i], ucs2upperCodes[i]);
}

TEST(UnicodeClasses, WhitespaceAndPunctuation)
{
    const Units spaces = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0x1F, 0x20,
                          0xA0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005,
                          0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x200B, 0x2028, 0x2029,
                          0x202F, 0x3000};
    EXPECT_EQ(Units(sWhitespaceChars, sWhitespaceChars + kWhitespaceCount), spaces);
    EXPECT_TRUE(qelUnicodePointIsWhitespace(0x200B));
    EXPECT_FALSE(qelUnicodePointIsWhitespace(0x85));
    EXPECT_FALSE(qelUnicodePointIsWhitespace('a'));

    EXPECT_EQ(kPunctuationCount, 298u);
    EXPECT_TRUE(std::is_sorted(sPunctuationChars, sPunctuationChars + kPunctuationCount,
                               std::less_equal<>()));
    EXPECT_EQ(Units(sPunctuationChars, sPunctuationChars + 4), (Units{0x21, 0x22, 0x23, 0x25}));
    EXPECT_EQ(Units(sPunctuationChars + kPunctuationCount - 3, sPunctuationChars + kPunctuationCount),
              (Units{0xFF63, 0xFF64, 0xFF65}));
    for (u32 cp : {0x21u, 0x2Cu, 0x5Fu, 0xADu, 0x166Du, 0x17D7u, 0x17DCu, 0x2014u, 0x3001u})
        EXPECT_TRUE(qelUnicodePointIsPunctuation(cp)) << std::hex << cp;
    for (u32 cp : {0x24u, 0x2Bu, 0x61u, 0x20u, 0x10100u, 0x1021u})
        EXPECT_FALSE(qelUnicodePointIsPunctuation(cp)) << std::hex << cp;
}
