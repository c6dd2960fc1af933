#include "mail/codec/charset_convert.h"

#include "QELerrors.h"
#include "support/external_tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct Converted {
    QELError error;
    std::string bytes;
};

Converted Convert(const char* from, const char* to, const std::string& data, bool ignore = false)
{
    u8* out = nullptr;
    u32 length = 0;
    const QELError err =
        QELMailConvertCharacters(from, to, reinterpret_cast<const u8*>(data.data()),
                                 static_cast<u32>(data.size()), &out, &length, ignore);
    Converted result{err, {}};
    if (out) {
        EXPECT_EQ(out[length], 0);
        result.bytes.assign(reinterpret_cast<char*>(out), length);
        std::free(out);
    }
    if (err != 0) {
        EXPECT_TRUE(result.bytes.empty());
    }
    return result;
}

// UTF-8 of the characters a JIS X 0213 plane-1 position (row, cell) holds.
std::string JISX0213(int row, int cell)
{
    const std::string jis = std::string("\x1b$(Q") + static_cast<char>(0x20 + row) +
                            static_cast<char>(0x20 + cell) + "\x1b(B";
    Converted c = Convert("iso-2022-jp-3", "utf-8", jis);
    EXPECT_EQ(c.error, 0) << row << "-" << cell;
    return c.bytes;
}

const std::string kPlane2Char = "\xf0\xa0\x82\x89"; // U+20089, JIS X 0213 plane 2

TEST(CharsetConvert, ISO2022JPRefusesWhatPlainReadersCannotShow)
{
    struct Case {
        const char* what;
        std::string text;
        bool refused;
    } cases[] = {
        {"JIS X 0208 text", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e abc", false},
        {"row 8 cell 32", JISX0213(8, 32), false},
        {"row 8 cell 33", JISX0213(8, 33), true},
        {"row 9", JISX0213(9, 1), true},
        {"row 12 cell 94", JISX0213(12, 94), true},
        {"row 13 (circled digits)", "\xe2\x91\xa0", false},
        {"row 14", JISX0213(14, 2), true},
        {"row 15", JISX0213(15, 94), true},
        {"row 16", JISX0213(16, 1), false},
        {"plane 2", kPlane2Char, true},
    };
    for (const Case& c : cases) {
        const Converted jp = Convert("utf-8", "iso-2022-jp", c.text);
        EXPECT_EQ(jp.error, c.refused ? kQELError_CharsetConversion : 0) << c.what;
        if (!c.refused) {
            // Only the JIS X 0208 designation is written, and it reads back.
            EXPECT_EQ(jp.bytes.find("\x1b$("), std::string::npos) << c.what;
            EXPECT_EQ(Convert("iso-2022-jp", "utf-8", jp.bytes).bytes, c.text) << c.what;
        }
        const Converted sjis = Convert("utf-8", "Shift_JIS", c.text);
        EXPECT_EQ(sjis.error, c.refused ? kQELError_CharsetConversion : 0) << c.what;
        // Asked to drop what cannot be written, the checks stand aside.
        EXPECT_EQ(Convert("utf-8", "iso-2022-jp", c.text, true).error, 0) << c.what;
    }
    // Half-width katakana would come out under ESC ( I, which plain
    // ISO-2022-JP lacks; Shift_JIS has them as single bytes.
    EXPECT_EQ(Convert("utf-8", "iso-2022-jp", "a\xef\xbd\xb1").error, kQELError_CharsetConversion);
    EXPECT_EQ(Convert("utf-8", "Shift_JIS", "a\xef\xbd\xb1").bytes, "a\xb1");
}

TEST(CharsetConvert, ISO2022JPInputMayHoldJISX0213UnderTheJISX0208Escape)
{
    // Row 9 cell 1 written under ESC $ B, as some senders do.
    const Converted c = Convert("ISO-2022-JP", "utf-8", "a\x1b$B)!\x1b(Bb");
    ASSERT_EQ(c.error, 0);
    EXPECT_EQ(c.bytes, "a" + JISX0213(9, 1) + "b");
    // GB 2312 under ISO-2022-JP-2's escape is read through ISO-2022-JP-2.
    const Converted gb = Convert("iso-2022-jp", "utf-8", "\x1b$AVP\x1b(B");
    ASSERT_EQ(gb.error, 0);
    EXPECT_EQ(gb.bytes, "\xe4\xb8\xad");
}

TEST(CharsetConvert, FailuresAndInvalidInput)
{
    EXPECT_EQ(Convert("utf-8", "no-such-charset", "x").error, kQELError_CharsetConversion);
    EXPECT_EQ(Convert("utf-8", "utf-16//TRANSLIT", "x").error, kQELError_CharsetConversion);
    EXPECT_EQ(Convert("../../x", "utf-8", "x").error, kQELError_CharsetConversion);
    EXPECT_EQ(Convert("utf-8", "us-ascii", "caf\xc3\xa9").error, kQELError_CharsetConversion);
    EXPECT_EQ(Convert("utf-8", "latin1", "bad \xff byte").error, kQELError_CharsetConversion);
    EXPECT_EQ(Convert("utf-8", "latin1", "cut \xc3").error, kQELError_CharsetConversion);

    EXPECT_EQ(Convert("utf-8", "latin1", "bad \xff byte", true).bytes, "bad  byte");
    EXPECT_EQ(Convert("utf-8", "latin1", "cut \xc3", true).bytes, "cut ");
    EXPECT_EQ(Convert("utf-8", "us-ascii", "caf\xc3\xa9!", true).bytes, "caf!");
    EXPECT_EQ(Convert("utf-8", "latin1", std::string(5000, '\xff'), true).bytes, "");

    u8* out = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELMailConvertCharacters(nullptr, "utf-8", nullptr, 0, &out, &length, 0),
              kQELError_BadParameters);
    EXPECT_EQ(QELMailConvertCharacters("utf-8", "latin1", nullptr, 3, &out, &length, 0),
              kQELError_BadParameters);
    EXPECT_EQ(QELMailConvertCharacters("utf-8", "latin1", nullptr, 0, nullptr, &length, 0),
              kQELError_BadParameters);
    const Converted empty = Convert("utf-8", "latin1", "");
    EXPECT_EQ(empty.error, 0);
    EXPECT_EQ(empty.bytes, "");
}

TEST(CharsetConvert, OutputMayGrowFarBeyondItsFirstBuffer)
{
    // UTF-16 doubles ASCII; UTF-32 of 3-byte characters is longer still.
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += i % 2 ? "a" : "\xe3\x81\x82";
    const Converted wide = Convert("utf-8", "UTF-32LE", text);
    ASSERT_EQ(wide.error, 0);
    EXPECT_EQ(wide.bytes.size(), 4u * 20000);
    EXPECT_EQ(Convert("UTF-32LE", "utf-8", wide.bytes).bytes, text);
}

// Text from the repertoire of each charset, converted by us and by the
// iconv program both ways.
TEST(CharsetConvertInterop, AgreesWithTheIconvProgram)
{
    QEL_REQUIRE_PROGRAMS("iconv");
    auto range = [](std::vector<char32_t>& pool, char32_t first, char32_t last) {
        for (char32_t c = first; c <= last; ++c)
            pool.push_back(c);
    };
    std::vector<char32_t> ascii, latin, kana, kanji, hangul, hanzi, jisRoman;
    range(ascii, 0x20, 0x7E);
    ascii.push_back('\n');
    // Shift_JIS reads 0x5C and 0x7E as YEN SIGN and OVERLINE.
    for (char32_t c : ascii)
        if (c != '\\' && c != '~')
            jisRoman.push_back(c);
    range(latin, 0xA0, 0xFF);
    range(kana, 0x3041, 0x3093);
    range(kana, 0x30A1, 0x30F6);
    for (char32_t c : U"日本語漢字東京大阪山川田中木森花鳥風月雪")
        if (c)
            kanji.push_back(c);
    range(hangul, 0xAC00, 0xAC00 + 400);
    for (char32_t c : U"中文简体汉字测试北京上海广州")
        if (c)
            hanzi.push_back(c);

    struct Case {
        const char* ours;  // the name as mail labels it
        const char* iconv; // what the iconv program is asked for
        std::vector<const std::vector<char32_t>*> pools;
    } cases[] = {
        {"iso-2022-jp", "ISO-2022-JP", {&ascii, &kana, &kanji}},
        {"iso-2022-jp-1", "ISO-2022-JP-2", {&ascii, &kana, &kanji}},
        {"iso-2022-jp-2", "ISO-2022-JP-2", {&ascii, &kana, &kanji, &latin}},
        {"iso-2022-jp-3", "ISO-2022-JP-3", {&ascii, &kanji}},
        {"shift_jis", "SHIFT_JISX0213", {&jisRoman, &kana, &kanji}},
        {"gb2312", "GB18030", {&ascii, &hanzi}},
        {"gb18030", "GB18030", {&ascii, &hanzi, &latin, &hangul}},
        {"ks_c_5601-1987", "CP949", {&ascii, &hangul}},
        {"CP949", "CP949", {&ascii, &hangul}},
        {"iso-8859-1", "ISO-8859-1", {&ascii, &latin}},
        {"ascii", "US-ASCII", {&ascii}},
        {"unicode-1-1-utf-7", "UTF-7", {&ascii, &latin, &kana}},
    };
    std::mt19937 random(17);
    for (const Case& c : cases) {
        std::string text;
        for (int i = 0; i < 2000; ++i) {
            const auto& pool = *c.pools[random() % c.pools.size()];
            char32_t cp = pool[random() % pool.size()];
            if (cp < 0x80) {
                text += static_cast<char>(cp);
            } else if (cp < 0x800) {
                text += static_cast<char>(0xC0 | (cp >> 6));
                text += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                text += static_cast<char>(0xE0 | (cp >> 12));
                text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                text += static_cast<char>(0x80 | (cp & 0x3F));
            }
        }
        std::string theirs;
        ASSERT_EQ(qeltest::RunTool(std::string("iconv -f UTF-8 -t ") + c.iconv, text, theirs), 0)
            << c.iconv;
        const Converted ours = Convert("utf-8", c.ours, text);
        ASSERT_EQ(ours.error, 0) << c.ours;
        EXPECT_TRUE(ours.bytes == theirs) << c.ours;

        std::string back;
        ASSERT_EQ(qeltest::RunTool(std::string("iconv -f ") + c.iconv + " -t UTF-8", theirs, back),
                  0);
        const Converted oursBack = Convert(c.ours, "utf-8", theirs);
        ASSERT_EQ(oursBack.error, 0) << c.ours;
        EXPECT_TRUE(oursBack.bytes == back) << c.ours;
        EXPECT_TRUE(oursBack.bytes == text) << c.ours;
    }
}

} // namespace

namespace {

TEST(CharsetConvert, StringsThatAreNotUTF8AreReadAsShiftJIS)
{
    struct Case {
        const char* text;
        const char* utf8; // null: no copy made
    } cases[] = {
        {"", nullptr},
        {"plain", nullptr},
        {"caf\xc3\xa9", nullptr},                  // already UTF-8
        {"\x93\xfa\x96\x7b", "\xe6\x97\xa5\xe6\x9c\xac"}, // Shift_JIS
        {"\x80\x80", nullptr},                     // neither
    };
    for (const Case& c : cases) {
        char* utf8 = reinterpret_cast<char*>(1);
        ASSERT_EQ(QELMailConvertStringToUTF8(c.text, &utf8), 0) << c.text;
        if (c.utf8) {
            EXPECT_STREQ(utf8, c.utf8);
        } else {
            EXPECT_EQ(utf8, nullptr) << c.text;
        }
        std::free(utf8);
    }
    EXPECT_EQ(QELMailConvertStringToUTF8("x", nullptr), kQELError_BadParameters);
}

} // namespace
