#include "mail/codec/quoted_printable.h"

#include "QELerrors.h"
#include "support/external_tool.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

namespace {

std::string Encode(const std::string& bytes)
{
    char* text = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELMailQuotedPrintableEncode(reinterpret_cast<const u8*>(bytes.data()),
                                           static_cast<u32>(bytes.size()), &text, &length),
              kQELError_NoErr);
    std::string result(text ? text : "", length);
    EXPECT_EQ(std::strlen(text), length);
    std::free(text);
    return result;
}

std::string Decode(const std::string& text)
{
    u8* bytes = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELMailQuotedPrintableDecode(text.data(), static_cast<u32>(text.size()), &bytes,
                                           &length),
              kQELError_NoErr);
    std::string result(reinterpret_cast<char*>(bytes), length);
    EXPECT_EQ(bytes[length], 0);
    std::free(bytes);
    return result;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    lines.push_back(text.substr(start));
    return lines;
}

TEST(QuotedPrintable, EncodesWhatRelaysAndMailboxesWouldAlter)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"from here", "=66rom here"},
        {"x\r\nFROM there", "x\r\n=46ROM there"},
        {"a from b", "a from b"},
        {"from", "from"}, // fewer than five bytes left
        {".", "=2E"},
        {"a\r\n.\r\nb", "a\r\n=2E\r\nb"},
        {"..\r\n", "..\r\n"},
        {"a =b", "a =3Db"},
        {"end \r\nnext\t", "end=20\r\nnext=09"},
        {"a \tb", "a \tb"},
        {"lone\rcr and\nlf", "lone=0Dcr and=0Alf"},
        {"caf\xc3\xa9", "caf=C3=A9"},
        {std::string("nul\0", 4), "nul=00"},
        {"~\x7f", "~=7F"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Encode(c.in), c.out) << c.in;
}

TEST(QuotedPrintable, BreaksLinesAt76)
{
    EXPECT_EQ(Encode(std::string(100, 'a')),
              std::string(75, 'a') + "=\r\n" + std::string(25, 'a'));
    // A byte that ends its line needs no room for a soft break.
    EXPECT_EQ(Encode(std::string(76, 'a')), std::string(76, 'a'));
    EXPECT_EQ(Encode(std::string(76, 'a') + "\r\nb"), std::string(76, 'a') + "\r\nb");
    // An escape is never split: 24 of them fill 72 places, the 25th fits
    // (with room for the '='), the 26th goes to the next line.
    EXPECT_EQ(Encode(std::string(26, '=')),
              [] {
                  std::string s;
                  for (int i = 0; i < 25; ++i)
                      s += "=3D";
                  return s + "=\r\n=3D";
              }());

    std::mt19937 random(3);
    for (int round = 0; round < 300; ++round) {
        std::string bytes(random() % 3000, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random() % 4 ? 'a' + random() % 26 : random());
        for (const std::string& line : Lines(Encode(bytes)))
            ASSERT_LE(line.size(), 76u);
    }
}

// The encoding rules written out byte by byte, as a model for the encoder
// and its fast path.
std::string ModelEncode(const std::string& in)
{
    std::string out;
    size_t line = 0;
    const size_t n = in.size();
    auto crlfAt = [&](size_t at) { return at + 1 < n && in[at] == '\r' && in[at + 1] == '\n'; };
    for (size_t i = 0; i < n;) {
        const unsigned char c = in[i];
        if (crlfAt(i)) {
            out += "\r\n";
            line = 0;
            i += 2;
            continue;
        }
        const bool ends = i + 1 == n || crlfAt(i + 1);
        const bool starts = i == 0 || (i >= 2 && crlfAt(i - 2));
        const bool from = starts && n - i >= 5 && strncasecmp(in.c_str() + i, "from ", 5) == 0;
        const bool escape = (c < 32 && c != '\t') || c == '=' || c > 126 ||
                            (c == '.' && starts && ends) || ((c == ' ' || c == '\t') && ends) ||
                            from;
        const size_t room = escape ? (ends ? 3 : 4) : (ends ? 1 : 2);
        if (line + room > 76) {
            out += "=\r\n";
            line = 0;
        }
        if (escape) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "=%02X", c);
            out += hex;
            line += 3;
        } else {
            out += static_cast<char>(c);
            line += 1;
        }
        ++i;
    }
    return out;
}

TEST(QuotedPrintable, EncoderMatchesTheRules)
{
    std::mt19937 random(5);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(random() % 400, '\0');
        static const char pool[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaafFrom. \t=\r\n\r\n\xff";
        for (char& c : bytes)
            c = pool[random() % (sizeof pool - 1)];
        ASSERT_EQ(Encode(bytes), ModelEncode(bytes)) << bytes;
    }
}

TEST(QuotedPrintable, DecodesLeniently)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"a  \r\nb", "a\r\nb"},
        {"a \t\nb", "a\nb"},
        {"a  =\r\nb", "a  b"},
        {"=41=4a=4A", "AJJ"},
        {"lone=", "lone="},
        {"=4", "=4"},
        {"=4g", "=4g"},
        {"=\r", "=\r"},
        {"x=\r\n", "x"},
        {"tail  ", "tail"},
        {"a = b", "a = b"},
        {"keep =20\r\n", "keep  \r\n"},
        {"=3D41", "=41"},
        {"\xc3\xa9 ok", "\xc3\xa9 ok"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decode(c.in), c.out) << c.in;
}

TEST(QuotedPrintable, RefusesMissingArgumentsAndAllowsMissingLengths)
{
    u8* bytes = nullptr;
    EXPECT_EQ(QELMailQuotedPrintableEncode(reinterpret_cast<const u8*>("a"), 1, nullptr, nullptr),
              kQELError_BadParameters);
    EXPECT_EQ(QELMailQuotedPrintableDecode("a", 1, nullptr, nullptr), kQELError_BadParameters);
    EXPECT_EQ(QELMailQuotedPrintableDecode(nullptr, 1, &bytes, nullptr), kQELError_BadParameters);
    ASSERT_EQ(QELMailQuotedPrintableDecode("=41", 3, &bytes, nullptr), kQELError_NoErr);
    EXPECT_STREQ(reinterpret_cast<char*>(bytes), "A");
    std::free(bytes);
}

std::string RandomText(std::mt19937& random, size_t length, bool lfOnly)
{
    static const char pool[] = "abcdefghijklmnopqrstuvwxyz FROMfrom.=\t\xe9\x01";
    std::string text(length, ' ');
    for (char& c : text)
        c = pool[random() % (sizeof pool - 1)];
    // Lines of any length, some long, some ending in blanks.
    for (size_t at = random() % 120; at < length; at += 1 + random() % 150)
        text[at] = '\n';
    if (!lfOnly) {
        std::string crlf;
        for (char c : text)
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        text = crlf;
        for (int i = 0; i < 3 && !text.empty(); ++i)
            text[random() % text.size()] = static_cast<char>(random()); // lone CRs and LFs
    }
    return text;
}

// Inputs and outputs travel to Python as hex lines.
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(QuotedPrintableInterop, AgreesWithPythonQuopri)
{
    QEL_REQUIRE_PROGRAMS(qeltest::kPython);
    std::mt19937 random(11);
    std::vector<std::string> ours, lfTexts;
    std::string input;
    for (int i = 0; i < 200; ++i) {
        ours.push_back(RandomText(random, random() % 600, false));
        lfTexts.push_back(RandomText(random, random() % 600, true));
        input += "x" + Hex(Encode(ours.back())) + " x" + Hex(lfTexts.back()) + "\n";
    }
    // For each line: quopri's decoding of our encoding, and quopri's own
    // encoding of text with LF line ends, brought to CRLF for the wire.
    const std::string program = R"(
import sys, quopri
for line in sys.stdin:
    ours, text = (bytes.fromhex(x[1:]) for x in line.split())
    theirs = quopri.encodestring(text).replace(b'\n', b'\r\n')
    print('x' + quopri.decodestring(ours).hex(), 'x' + theirs.hex())
)";
    std::string output;
    ASSERT_EQ(qeltest::RunPython(program, input, output), 0);
    std::istringstream lines(output);
    for (size_t i = 0; i < ours.size(); ++i) {
        std::string decodedHex, theirsHex;
        ASSERT_TRUE(lines >> decodedHex >> theirsHex);
        EXPECT_EQ(decodedHex, "x" + Hex(ours[i])) << i;
        std::string theirs;
        for (size_t k = 1; k + 1 < theirsHex.size(); k += 2)
            theirs += static_cast<char>(std::stoi(theirsHex.substr(k, 2), nullptr, 16));
        std::string expected;
        for (char c : lfTexts[i])
            expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
        EXPECT_EQ(Decode(theirs), expected) << i;
    }
}

} // namespace
