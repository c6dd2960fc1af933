#include "mail/codec/charset_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Str(const char* s)
{
    return s ? s : "(none)";
}

TEST(CharsetNames, OfficialAndConversionNames)
{
    struct Case {
        const char* name;
        const char* official;
        const char* target;
    } cases[] = {
        {"ascii", "us-ascii", "us-ascii"},
        {"ASCII", "us-ascii", "us-ascii"},
        {"Unicode-1-1-UTF-7", "utf-7", "utf-7"},
        {"Shift_JIS", "shift-jis", "shift_jisx0213"},
        {"shift-jis", "shift-jis", "shift_jisx0213"},
        {"ISO-2022-JP", "ISO-2022-JP", "iso-2022-jp-3"},
        {"iso-2022-jp-1", "iso-2022-jp-1", "iso-2022-jp-2"},
        {"GB2312", "GB2312", "gb18030"},
        {"ks_c_5601-1987", "ks_c_5601-1987", "CP949"},
        {"utf-8", "utf-8", "utf-8"},
        {"windows-1252", "windows-1252", "windows-1252"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Str(QELMailGetOfficialCharsetName(c.name)), c.official) << c.name;
        EXPECT_EQ(Str(QELMailCharsetTargetName(c.name)), c.target) << c.name;
    }
    EXPECT_EQ(QELMailGetOfficialCharsetName(nullptr), nullptr);
}

TEST(CharsetNames, ISO2022JPSourceIsJudgedOnItsEscapes)
{
    struct Case {
        std::string data;
        const char* source;
    } cases[] = {
        {"", "iso-2022-jp-3"},
        {"plain \x1b$B$\"\x1b(B", "iso-2022-jp-3"},
        {"\x1b$(D", "iso-2022-jp-2"},
        {"x\x1b$A", "iso-2022-jp-2"},
        {"\x1b$(C", "iso-2022-jp-2"},
        {"\x1b.A", "iso-2022-jp-2"},
        {"\x1b.F", "iso-2022-jp-2"},
        {"\x1b$(", "iso-2022-jp-3"}, // cut short
    };
    for (const Case& c : cases)
        EXPECT_EQ(Str(QELMailCharsetSourceName(
                      "iso-2022-jp", reinterpret_cast<const u8*>(c.data.data()), c.data.size())),
                  c.source)
            << c.data;
    EXPECT_EQ(Str(QELMailCharsetSourceName("shift_jis", nullptr, 0)), "shift_jisx0213");
}

TEST(CharsetNames, OnlyPlainTokensReachTheConverter)
{
    for (const char* good : {"utf-8", "ISO_8859-1:1987", "x.y", "CP949"})
        EXPECT_TRUE(QELMailIsCharsetToken(good)) << good;
    for (const char* bad : {"", "utf-8//TRANSLIT", "utf-8//IGNORE", "../lib/x", "a b",
                            "utf-8\n", "\"utf-8\"", "utf-8,latin1"})
        EXPECT_FALSE(QELMailIsCharsetToken(bad)) << bad;
    EXPECT_FALSE(QELMailIsCharsetToken(nullptr));
}

TEST(CharsetNames, GuessesShiftJISForEightBitISO2022JP)
{
    auto guess = [](const char* declared, size_t high, size_t length) {
        std::string data(length, 'a');
        for (size_t i = 0; i < high; ++i)
            data[i * 7 % length] = '\x82';
        const char* guessed = "unset";
        EXPECT_EQ(QELMailGuessCharset(declared, &guessed,
                                      reinterpret_cast<const u8*>(data.data()),
                                      static_cast<u32>(data.size())),
                  0);
        return Str(guessed);
    };
    EXPECT_EQ(guess("iso-2022-jp", 2, 100), "shift-jis");
    EXPECT_EQ(guess("ISO-2022-JP", 1, 100), "shift-jis");
    EXPECT_EQ(guess("iso-2022-jp", 1, 101), "iso-2022-jp");
    EXPECT_EQ(guess("iso-2022-jp", 0, 100), "iso-2022-jp");
    EXPECT_EQ(guess("utf-8", 50, 100), "utf-8");
    EXPECT_EQ(guess(nullptr, 50, 100), "us-ascii");
    const char* guessed = nullptr;
    QELMailGuessCharset("iso-2022-jp", &guessed, nullptr, 0);
    EXPECT_EQ(Str(guessed), "iso-2022-jp");
}

} // namespace

namespace {

TEST(CharsetNames, AllowedConversionTargets)
{
    for (const char* name : {"UTF-8", "us-ascii", "ascii", "Shift_JIS", "iso-2022-jp", "ISO-2022-JP-3", "euc-jp",
                             "iso-8859-1", "ISO-8859-16", "windows-874", "Windows-1258", "KOI8-U", "gb2312", "GBK",
                             "gb18030", "Big5", "euc-kr", "KS_C_5601-1987", "tis-620"})
        EXPECT_TRUE(QELMailIsAllowedTargetCharset(name)) << name;
    for (const char* guess : kQELMailCharsetGuessOrder)
        EXPECT_TRUE(QELMailIsAllowedTargetCharset(guess)) << guess;
    for (const char* name : {"iso-2022-cn-ext", "ISO-2022-CN", "utf-7", "UTF-16", "utf-32le", "iso-8859-11",
                             "iso-8859-12", "latin1", "x-unknown", "utf-8//TRANSLIT", "utf-8 ", "", "IBM037"})
        EXPECT_FALSE(QELMailIsAllowedTargetCharset(name)) << name;
    EXPECT_FALSE(QELMailIsAllowedTargetCharset(nullptr));
}

} // namespace
