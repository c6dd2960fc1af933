// The layer's own ASCII armor: the one-pass reader must accept exactly what
// the line-by-line reading accepted, and the writer must write the same
// bytes into a buffer of the size it announces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/armor/armor.h"

using namespace qel::sdk;
using namespace std::string_literals;

namespace {

// RFC 4880's bit-at-a-time CRC-24, the reference for the table version.
u32 ReferenceCrc24(const std::vector<u8>& data)
{
    u32 crc = 0xB704CE;
    for (u8 byte : data) {
        crc ^= u32{byte} << 16;
        for (int i = 0; i < 8; ++i) {
            crc <<= 1;
            if (crc & 0x1000000)
                crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

std::vector<u8> Pattern(size_t size)
{
    std::vector<u8> data(size);
    u32 seed = 7;
    for (u8& b : data) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<u8>(seed >> 24);
    }
    return data;
}

QELError Decode(const std::string& text, ArmorBlock& block)
{
    block = ArmorBlock{};
    return ArmorDecode(text, block);
}

TEST(ArmorTest, Crc24MatchesTheBitwiseDefinitionAtEveryLength)
{
    for (size_t size : {0, 1, 2, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000, 4099})
        EXPECT_EQ(Crc24(Pattern(size)), ReferenceCrc24(Pattern(size))) << size;
}

TEST(ArmorTest, KnownArmorIsWrittenExactly)
{
    const std::string hello = "hello";
    const std::vector<u8> data(hello.begin(), hello.end());
    // "aGVsbG8=" and the CRC-24 of "hello" (0x47F58A -> "R/WK").
    EXPECT_EQ(ArmorEncode("PGP MESSAGE", {{"Charset", "utf-8"}}, data, "\r\n"),
              "-----BEGIN PGP MESSAGE-----\r\nCharset: utf-8\r\n\r\naGVsbG8=\r\n=R/WK\r\n"
              "-----END PGP MESSAGE-----\r\n");
    EXPECT_EQ(ReferenceCrc24(data), 0x47F58Au);
}

TEST(ArmorTest, EveryLengthAndLineEndRoundTrips)
{
    for (const char* eol : {"\n", "\r\n", "\r"}) {
        for (size_t size = 1; size < 200; ++size) {
            const std::vector<u8> data = Pattern(size);
            const ArmorHeaders headers{{"Charset", "us-ascii"}, {"Comment", "x"}};
            const std::string text = ArmorEncode("PGP MESSAGE", headers, data, eol);
            EXPECT_EQ(text.size(), ArmorEncodedSize("PGP MESSAGE", headers, size, eol));
            ArmorBlock block;
            ASSERT_EQ(Decode(text, block), kQELError_NoErr) << size;
            EXPECT_EQ(block.data, data);
            EXPECT_EQ(block.label, "PGP MESSAGE");
            EXPECT_EQ(block.headers, headers);
            // Every body line but the last is 64 characters.
            const auto lines = SplitLines(text);
            for (size_t i = 4; i + 3 < lines.size(); ++i)
                EXPECT_EQ(lines[i].size(), 64u);
        }
    }
}

TEST(ArmorTest, LenientLayoutsAreRead)
{
    const std::string body = "aGVsbG8=";
    const std::vector<std::string> accepted = {
        "-----BEGIN PGP MESSAGE-----\n\naGVsbG8=\n-----END PGP MESSAGE-----\n",             // no CRC
        "-----BEGIN PGP MESSAGE-----  \n\n  aGVs bG8=\t\n=R/WK  \n  -----END PGP MESSAGE----- \n",  // blanks
        "-----BEGIN PGP MESSAGE-----\r\raGVs\rbG8=\r=R/WK\r-----END PGP MESSAGE-----",     // CR only
        "-----BEGIN PGP MESSAGE-----\n\naGVsbG8\n=\n-----END PGP MESSAGE-----\n",          // padding alone
        "-----BEGIN PGP MESSAGE-----\n\naG\n\nVsbG8\n-----END PGP MESSAGE-----\ntrailing",  // empty line, tail
        "-----BEGIN PGP MESSAGE-----\n \t \naGVsbG8=\n=R/WK\n-----END PGP MESSAGE-----\n", // blank "empty" line
    };
    for (const std::string& text : accepted) {
        ArmorBlock block;
        ASSERT_EQ(Decode(text, block), kQELError_NoErr) << text;
        EXPECT_EQ(std::string(block.data.begin(), block.data.end()), "hello") << text;
    }
}

TEST(ArmorTest, DamageIsRefused)
{
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"wrong CRC", "-----BEGIN PGP MESSAGE-----\n\naGVsbG8=\n=R/WL\n-----END PGP MESSAGE-----\n"},
        {"short CRC", "-----BEGIN PGP MESSAGE-----\n\naGVsbG8=\n=R/W=\n-----END PGP MESSAGE-----\n"},
        {"bad character", "-----BEGIN PGP MESSAGE-----\n\naGVs*bG8=\n-----END PGP MESSAGE-----\n"},
        {"data after padding", "-----BEGIN PGP MESSAGE-----\n\naGVsbG8=\nQQ\n-----END PGP MESSAGE-----\n"},
        {"data after CRC", "-----BEGIN PGP MESSAGE-----\n\naGVsbG8=\n=R/WK\nQQ\n-----END PGP MESSAGE-----\n"},
        {"blank after CRC", "-----BEGIN PGP MESSAGE-----\n\naGVsbG8=\n=R/WK\n\n-----END PGP MESSAGE-----\n"},
        {"no END", "-----BEGIN PGP MESSAGE-----\n\naGVsbG8=\n"},
        {"other END", "-----BEGIN PGP MESSAGE-----\n\naGVsbG8=\n-----END PGP SIGNATURE-----\n"},
        {"no blank line", "-----BEGIN PGP MESSAGE-----\nCharset: x\n"},
        {"header without colon", "-----BEGIN PGP MESSAGE-----\nCharset\n\naGVsbG8=\n-----END PGP MESSAGE-----\n"},
        {"three pads", "-----BEGIN PGP MESSAGE-----\n\naGVsbA===\n-----END PGP MESSAGE-----\n"},
        {"one dangling character", "-----BEGIN PGP MESSAGE-----\n\naGVsbG8Q\nQ\n-----END PGP MESSAGE-----\n"},
        {"empty body", "-----BEGIN PGP MESSAGE-----\n\n-----END PGP MESSAGE-----\n"},
        {"no BEGIN", "-----BEGIN PGP MESSAGE\n\naGVsbG8=\n-----END PGP MESSAGE-----\n"},
        {"dash line", "-----BEGIN PGP MESSAGE-----\n\naGVsbG8=\n- x\n-----END PGP MESSAGE-----\n"},
        {"8-bit byte", "-----BEGIN PGP MESSAGE-----\n\naGVs\xC3\xA9G8=\n-----END PGP MESSAGE-----\n"},
        {"NUL", "-----BEGIN PGP MESSAGE-----\n\naGVs\0bG8=\n-----END PGP MESSAGE-----\n"s},
    };
    for (const auto& [why, text] : refused) {
        ArmorBlock block;
        EXPECT_EQ(Decode(text, block), kQELError_CorruptData) << why;
    }
}

TEST(ArmorTest, HeaderLimitsHold)
{
    std::string many = "-----BEGIN PGP MESSAGE-----\n";
    for (size_t i = 0; i <= kMaxArmorHeaders; ++i)
        many += "Comment: " + std::to_string(i) + "\n";
    many += "\naGVsbG8=\n-----END PGP MESSAGE-----\n";
    ArmorBlock block;
    EXPECT_EQ(Decode(many, block), kQELError_CorruptData);
    const std::string longLine = "-----BEGIN PGP MESSAGE-----\nComment: " + std::string(kMaxArmorHeaderLine, 'x') +
                                 "\n\naGVsbG8=\n-----END PGP MESSAGE-----\n";
    EXPECT_EQ(Decode(longLine, block), kQELError_CorruptData);
}

TEST(ArmorTest, LineEndsAreSeenAndConverted)
{
    struct Case {
        std::string text;
        const char* eol;
        bool already;
        std::string converted;
    };
    const std::vector<Case> cases = {
        {"a\r\nb\r\n", "\r\n", true, "a\r\nb\r\n"},
        {"a\nb", "\r\n", false, "a\r\nb"},
        {"a\r\n\nb", "\r\n", false, "a\r\n\r\nb"},
        {"a\rb\r", "\r\n", false, "a\r\nb\r\n"},
        {"a\n\rb", "\n", false, "a\n\nb"},
        {"a\nb\n", "\n", true, "a\nb\n"},
        {"a\r\nb", "\r", false, "a\rb"},
        {"a\rb", "\r", true, "a\rb"},
        {"", "\r\n", true, ""},
        {"\r", "\r\n", false, "\r\n"},
        {"\n", "\r\n", false, "\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HasOnlyLineEnds(c.text, c.eol), c.already) << c.text;
        EXPECT_EQ(ConvertLineEnds(c.text, c.eol), c.converted) << c.text;
    }
}

}  // namespace
