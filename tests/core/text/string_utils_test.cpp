#include "core/text/string_utils.h"

#include "QELerrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

u32 Len(std::string_view s) { return u32(s.size()); }

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

} // namespace

TEST(StrCompare, NullSafeWrappers)
{
    EXPECT_TRUE(StrEqual("abc", "abc"));
    EXPECT_FALSE(StrEqual("abc", "ABC"));
    EXPECT_FALSE(StrEqual(nullptr, "abc"));
    EXPECT_FALSE(StrEqual(nullptr, nullptr));
    EXPECT_TRUE(StrCaseEqual("Content-Type", "content-TYPE"));
    EXPECT_FALSE(StrCaseEqual("abc", nullptr));
    EXPECT_TRUE(StrNEqual("abcdef", "abcxyz", 3));
    EXPECT_FALSE(StrNEqual("abcdef", "abcxyz", 4));
    EXPECT_FALSE(StrNEqual(nullptr, nullptr, 0));
    EXPECT_TRUE(StrNCaseEqual("ABCdef", "abcXYZ", 3));
    EXPECT_FALSE(StrNCaseEqual("abc", nullptr, 1));

    std::unique_ptr<char, FreeDeleter> copy(StrDup("text"));
    ASSERT_TRUE(copy);
    EXPECT_STREQ(copy.get(), "text");
    EXPECT_EQ(StrDup(nullptr), nullptr);
}

TEST(BuffCompare, TableOfCases)
{
    struct Case {
        const char* a;
        const char* b;
        int cmp, casecmp, prefix, caseprefix;
    };
    const Case cases[] = {
        {"abc", "abc", 0, 0, 0, 0},
        {"abc", "abcd", -1, -1, -1, -1},  // shorter: -1 for the prefix compares
        {"abcd", "abc", 1, 1, 0, 0},      // a starts with b
        {"abc", "ABC", 'a' - 'A', 0, 'a' - 'A', 0},
        {"ab\xff", "ab\x01", 0xfe, 0xfe, 0xfe, 0xfe}, // unsigned byte difference
        {"", "", 0, 0, 0, 0},
        {"Xyz", "abcdef", 'X' - 'a', 'X' - 'A', 'X' - 'a', 'X' - 'A'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const u32 al = Len(c.a), bl = Len(c.b);
        EXPECT_EQ(buffcmp(c.a, al, c.b, bl), c.cmp);
        EXPECT_EQ(buffcasecmp(c.a, al, c.b, bl), c.casecmp);
        EXPECT_EQ(buffcmpprefix(c.a, al, c.b, bl), c.prefix);
        EXPECT_EQ(buffcasecmpprefix(c.a, al, c.b, bl), c.caseprefix);
    }
    // A null pointer is an empty buffer whatever its length says.
    EXPECT_EQ(buffcmp(nullptr, 5, "hello", 5), -5);
    EXPECT_EQ(buffcmp("hello", 5, nullptr, 9), 5);
    EXPECT_EQ(buffcasecmp(nullptr, 5, nullptr, 9), 0);
    EXPECT_EQ(buffcmpprefix(nullptr, 3, "a", 1), -1);
    // Length differences beyond int do not wrap round to the wrong sign.
    EXPECT_LT(buffcmp("", 0, "x", UINT32_MAX) , 0);
    // Case folding is ASCII only: 0xE9 and 0xC9 stay different.
    EXPECT_NE(buffcasecmp("\xe9", 1, "\xc9", 1), 0);
}

TEST(BuffCompare, CaseSuffix)
{
    EXPECT_TRUE(buffcasehassuffix("message.EML", 11, ".eml", 4));
    EXPECT_TRUE(buffcasehassuffix("abc", 3, "abc", 3));
    EXPECT_TRUE(buffcasehassuffix("abc", 3, "", 0));
    EXPECT_FALSE(buffcasehassuffix("bc", 2, "abc", 3));
    EXPECT_FALSE(buffcasehassuffix("abc", 3, "ab", 2));
    EXPECT_FALSE(buffcasehassuffix(nullptr, 4, "a", 1));
}

TEST(BuffSearch, FirstAndLastOccurrence)
{
    const std::string hay = std::string("xxABCyyabc\0ABCzz", 16);
    const char* h = hay.data();
    const u32 hl = Len(hay);

    EXPECT_EQ(buffbuff(h, hl, "ABC", 3), h + 2);
    EXPECT_EQ(buffcasebuff(h, hl, "abc", 3), h + 2);
    EXPECT_EQ(buffrbuff(h, hl, "ABC", 3), h + 11); // past the NUL
    EXPECT_EQ(buffrcasebuff(h, hl, "ABC", 3), h + 11);
    EXPECT_EQ(buffrcasebuff(h, 10, "ABC", 3), h + 7);
    EXPECT_EQ(buffbuff(h, hl, "zz", 2), h + 14); // at the very end
    EXPECT_EQ(buffrbuff(h, hl, "xx", 2), h);     // at the very start
    EXPECT_EQ(buffbuff(h, hl, "abd", 3), nullptr);
    EXPECT_EQ(buffcasebuff(h, 4, "ABC", 3), nullptr); // cut by the length

    // Nothing to find: null or empty needle, null or short haystack.
    for (auto find : {+[](const char* a, u32 al, const void* b, u32 bl) { return buffbuff(a, al, b, bl); },
                      +[](const char* a, u32 al, const void* b, u32 bl) { return buffcasebuff(a, al, b, bl); },
                      +[](const char* a, u32 al, const void* b, u32 bl) { return buffrbuff(a, al, b, bl); },
                      +[](const char* a, u32 al, const void* b, u32 bl) { return buffrcasebuff(a, al, b, bl); }}) {
        EXPECT_EQ(find(h, hl, "", 0), nullptr);
        EXPECT_EQ(find(h, hl, nullptr, 3), nullptr);
        EXPECT_EQ(find(nullptr, 10, "a", 1), nullptr);
        EXPECT_EQ(find("ab", 2, "abc", 3), nullptr);
        EXPECT_EQ(find("abc", 3, "abc", 3) != nullptr, true);
    }

    // The byte-pointer form hands back a pointer of the same haystack.
    const u8* bytes = reinterpret_cast<const u8*>(h);
    EXPECT_EQ(buffbuff(bytes, hl, "yy", 2), bytes + 5);
}

TEST(BuffSearch, SearchMemory)
{
    const char* h = "Content-Type: text/plain";
    const u32 hl = Len(h);
    EXPECT_EQ(QELMailSearchMemoryForBuffer(h, hl, "text", 4), h + 14);
    EXPECT_EQ(QELMailSearchMemoryForBuffer(h, hl, "", 0), h); // empty needle: the start
    EXPECT_EQ(QELMailSearchMemoryForBuffer(h, hl, "TEXT", 4), nullptr);
    EXPECT_EQ(QELMailSearchMemoryForString(h, hl, "TEXT", 0), h + 14);
    EXPECT_EQ(QELMailSearchMemoryForString(h, hl, "TEXT", 1), nullptr);
    EXPECT_EQ(QELMailSearchMemoryForString(h, hl, "text", 1), h + 14);
    EXPECT_EQ(QELMailSearchMemoryForString(h, 15, "text", 0), nullptr);
    EXPECT_EQ(QELMailSearchMemoryForString(h, hl, "", 1), h);
    EXPECT_EQ(QELMailSearchMemoryForString(h, hl, nullptr, 1), nullptr);
}

TEST(BuffAppend, BuffDup)
{
    std::unique_ptr<void, FreeDeleter> copy(buffdup("a\0b", 3));
    ASSERT_TRUE(copy);
    EXPECT_EQ(std::memcmp(copy.get(), "a\0b", 3), 0);
    std::unique_ptr<void, FreeDeleter> empty(buffdup(nullptr, 0));
    EXPECT_TRUE(empty); // a 1-byte block
    EXPECT_EQ(buffdup(nullptr, 4), nullptr);
}

TEST(BuffAppend, StrAppendFamily)
{
    char* s = nullptr;
    EXPECT_EQ(strappend(&s, "one"), kQELError_NoErr);
    EXPECT_STREQ(s, "one");
    EXPECT_EQ(strappend(&s, ", two"), kQELError_NoErr);
    EXPECT_EQ(strappendformatted(&s, ", %d %s", 3, "four"), kQELError_NoErr);
    EXPECT_EQ(strappendmem(&s, "!\0ignored", 1), kQELError_NoErr);
    EXPECT_STREQ(s, "one, two, 3 four!");
    EXPECT_EQ(strappendmem(&s, nullptr, 0), kQELError_NoErr);
    EXPECT_STREQ(s, "one, two, 3 four!");

    EXPECT_EQ(strappend(nullptr, "x"), kQELError_BadParameters);
    EXPECT_EQ(strappend(&s, nullptr), kQELError_BadParameters);
    EXPECT_EQ(strappendmem(&s, nullptr, 2), kQELError_BadParameters);
    EXPECT_EQ(strappendformatted(&s, nullptr), kQELError_BadParameters);
    EXPECT_STREQ(s, "one, two, 3 four!"); // refused calls leave the text alone
    std::free(s);

    char* made = nullptr;
    EXPECT_EQ(strappendmem(&made, "ab", 2), kQELError_NoErr);
    EXPECT_STREQ(made, "ab");
    std::free(made);
}

TEST(BuffAppend, MemAppendKeepsTrailingNulAndCountsBytes)
{
    u8* buf = nullptr;
    u32 len = 12345; // stale: a null buffer starts from 0
    EXPECT_EQ(memappend(&buf, &len, "a\0b", 3), kQELError_NoErr);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(memappendstr(&buf, &len, "cd"), kQELError_NoErr);
    EXPECT_EQ(memappendformatted(&buf, &len, "%03u", 7u), kQELError_NoErr);
    ASSERT_EQ(len, 8u);
    EXPECT_EQ(std::memcmp(buf, "a\0bcd007", 9), 0); // the 9th byte is the NUL
    EXPECT_EQ(memappend(&buf, &len, nullptr, 0), kQELError_NoErr);
    EXPECT_EQ(len, 8u);

    EXPECT_EQ(memappend(&buf, nullptr, "x", 1), kQELError_BadParameters);
    EXPECT_EQ(memappend(&buf, &len, nullptr, 1), kQELError_BadParameters);
    EXPECT_EQ(memappendstr(&buf, &len, nullptr), kQELError_BadParameters);
    ASSERT_NE(buf, nullptr);

    // A length that would overflow 32 bits releases the buffer.
    EXPECT_EQ(memappend(&buf, &len, "x", UINT32_MAX - 8), kQELError_OutOfMemory);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0u);
}

TEST(BuffAppend, SplitBuffer)
{
    u8* buf = nullptr;
    u32 len = 0;
    ASSERT_EQ(memappendstr(&buf, &len, "headerbody"), kQELError_NoErr);
    u8* tail = nullptr;
    u32 tailLen = 99;

    EXPECT_EQ(QELMailSplitBuffer(buf, &len, 11, &tail, &tailLen), kQELError_BadParameters);
    EXPECT_EQ(tail, nullptr);
    EXPECT_EQ(len, 10u);

    ASSERT_EQ(QELMailSplitBuffer(buf, &len, 6, &tail, &tailLen), kQELError_NoErr);
    EXPECT_EQ(len, 6u);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "header");
    EXPECT_EQ(tailLen, 4u);
    EXPECT_STREQ(reinterpret_cast<char*>(tail), "body");
    std::free(tail);

    // Splitting at the end gives an empty tail and leaves the buffer intact.
    ASSERT_EQ(QELMailSplitBuffer(buf, &len, 6, &tail, &tailLen), kQELError_NoErr);
    EXPECT_EQ(tailLen, 0u);
    EXPECT_STREQ(reinterpret_cast<char*>(tail), "");
    EXPECT_EQ(len, 6u);
    std::free(tail);
    std::free(buf);

    // A buffer with no spare byte behind its data is not written past.
    u8 exact[3] = {'a', 'b', 'c'};
    u32 exactLen = 3;
    ASSERT_EQ(QELMailSplitBuffer(exact, &exactLen, 3, &tail, &tailLen), kQELError_NoErr);
    std::free(tail);
    EXPECT_EQ(QELMailSplitBuffer(nullptr, &exactLen, 0, &tail, &tailLen), kQELError_BadParameters);
}

TEST(BuffToNumber, Conversions)
{
    struct Case {
        std::string_view text;
        int base;
        long sValue;
        unsigned long uValue;
        u32 sUsed, uUsed; // bytes up to the end pointer
        bool sRange, uRange;
    };
    const Case cases[] = {
        {"0x1F", 0, 31, 31, 4, 4, false, false},
        {"0x1F", 10, 0, 0, 1, 1, false, false},
        {"0x1F", 16, 31, 31, 4, 4, false, false},
        {"0X1f", 16, 31, 31, 4, 4, false, false},
        {"  \t\r\n42 rest", 10, 42, 42, 7, 7, false, false},
        {"017", 0, 15, 15, 3, 3, false, false},
        {"0", 0, 0, 0, 1, 1, false, false},
        {"09", 0, 0, 0, 1, 1, false, false},           // octal stops at 9
        {"zz", 36, 1295, 1295, 2, 2, false, false},
        {"1010102", 2, 42, 42, 6, 6, false, false},
        {"-17", 10, -17, 0, 3, 0, false, false},       // only bufftol takes a sign
        {"+17", 10, 0, 0, 0, 0, false, false},         // '+' is taken by neither
        {"   ", 10, 0, 0, 0, 0, false, false},
        {"", 10, 0, 0, 0, 0, false, false},
        {"12", 1, 0, 0, 0, 0, false, false},           // bad base
        {"12", 37, 0, 0, 0, 0, false, false},
        {"0xg", 16, 0, 0, 1, 1, false, false},         // the 0 is the number
        {"2147483647", 10, 2147483647L, 2147483647UL, 10, 10, false, false},
        {"-2147483648", 10, INT32_MIN, 0, 11, 0, true, false},
        {"2147483648", 10, INT32_MAX, 2147483648UL, 10, 10, true, false},
        {"4294967295", 10, INT32_MAX, 4294967295UL, 10, 10, true, false},
        {"4294967296", 10, INT32_MAX, UINT32_MAX, 10, 10, true, true},
        {"99999999999", 10, INT32_MAX, UINT32_MAX, 11, 11, true, true},
        {"-99999999999x", 10, INT32_MIN, 0, 12, 0, true, false},
        {"123456789012345678901234567890", 10, INT32_MAX, UINT32_MAX, 30, 30, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " base " + std::to_string(c.base));
        const char* end = nullptr;
        errno = 0;
        EXPECT_EQ(bufftol(c.text.data(), Len(c.text), &end, c.base), c.sValue);
        EXPECT_EQ(end - c.text.data(), long(c.sUsed));
        EXPECT_EQ(errno == ERANGE, c.sRange);
        errno = 0;
        EXPECT_EQ(bufftoul(c.text.data(), Len(c.text), &end, c.base), c.uValue);
        EXPECT_EQ(end - c.text.data(), long(c.uUsed));
        EXPECT_EQ(errno == ERANGE, c.uRange);
    }
    // The length bounds the number even without a terminator behind it.
    const u8 digits[] = {'1', '2', '3', '4'};
    EXPECT_EQ(bufftoul(digits, 2, nullptr, 10), 12ul);
    EXPECT_EQ(bufftol(static_cast<const u8*>(nullptr), 4, nullptr, 10), 0);
}

TEST(BuffScan, Statistics)
{
    struct Case {
        std::string_view text;
        QELMailBufferStats expected;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"ab\r\ncdef"sv, {8, 0, 8, 0, 4, 2}},
        {"ab\ncdef"sv, {7, 0, 7, 0, 7, 1}},        // a lone LF does not end a line
        {"abc\r"sv, {4, 0, 4, 0, 4, 1}},           // nor does a lone CR
        {"\r\n\r\n"sv, {4, 0, 4, 0, 0, 4}},
        {"a\0\xe9\x80\x01\r\nxy"sv, {9, 1, 7, 2, 5, 3}},
        {""sv, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        QELMailBufferStats s{};
        ASSERT_EQ(QELMailScanBuffer(reinterpret_cast<const u8*>(c.text.data()), Len(c.text), &s),
                  kQELError_NoErr);
        EXPECT_EQ(s.length, c.expected.length);
        EXPECT_EQ(s.nulCount, c.expected.nulCount);
        EXPECT_EQ(s.sevenBitCount, c.expected.sevenBitCount);
        EXPECT_EQ(s.eightBitCount, c.expected.eightBitCount);
        EXPECT_EQ(s.longestLine, c.expected.longestLine);
        EXPECT_EQ(s.controlCount, c.expected.controlCount);
    }
    QELMailBufferStats s{};
    EXPECT_EQ(QELMailScanBuffer(nullptr, 3, &s), kQELError_BadParameters);
    EXPECT_EQ(QELMailScanBuffer(reinterpret_cast<const u8*>("a"), 1, nullptr),
              kQELError_BadParameters);
}

TEST(BuffScan, CleanTextLimits)
{
    struct Case {
        QELMailBufferStats stats;
        bool clean7strict, clean7, clean8strict, clean8;
    };
    const Case cases[] = {
        {{10, 0, 10, 0, 72, 0}, true, true, true, true},
        {{10, 0, 10, 0, 73, 0}, false, true, false, true},
        {{10, 0, 10, 0, 998, 0}, false, true, false, true},
        {{10, 0, 10, 0, 999, 0}, false, false, false, false},
        {{10, 0, 9, 1, 10, 0}, false, false, true, true},   // 8-bit byte
        {{10, 1, 10, 0, 10, 0}, false, false, false, false}, // NUL
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QELMailIsText7BitClean(&c.stats, 1), c.clean7strict);
        EXPECT_EQ(QELMailIsText7BitClean(&c.stats, 0), c.clean7);
        EXPECT_EQ(QELMailIsText8BitClean(&c.stats, 1), c.clean8strict);
        EXPECT_EQ(QELMailIsText8BitClean(&c.stats, 0), c.clean8);
    }
    EXPECT_FALSE(QELMailIsText7BitClean(nullptr, 0));
    EXPECT_FALSE(QELMailIsText8BitClean(nullptr, 0));
}

TEST(BuffScan, TrimWhitespace)
{
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    const Case cases[] = {
        {"  abc \t\r\n", "abc"},
        {"abc", "abc"},
        {"   ", " "}, // the last byte is kept
        {" \t\n", "\n"},
        {" a", "a"},
        {"a b ", "a b"},
        {"x", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const u8* p = reinterpret_cast<const u8*>(c.text.data());
        u32 len = Len(c.text);
        EXPECT_EQ(QELMailTrimWhitespace(&p, &len), Len(c.trimmed));
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(p), len), c.trimmed);
        EXPECT_GE(p, reinterpret_cast<const u8*>(c.text.data()));
    }
    const u8* p = reinterpret_cast<const u8*>("  ");
    u32 len = 0;
    EXPECT_EQ(QELMailTrimWhitespace(&p, &len), 0u);
    EXPECT_EQ(QELMailTrimWhitespace(nullptr, &len), 0u);
}
