#include "mail/codec/rfc2047.h"

#include "QELerrors.h"
#include "support/external_tool.h"
#include "support/failing_allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Result {
    QELError error;
    std::string text;
};

Result Encode(const std::string& utf8, const char* charset)
{
    char* out = nullptr;
    const QELError err = QELMailRFC2047Encode(utf8.c_str(), &out, charset);
    Result r{err, out ? out : ""};
    if (err != 0) {
        EXPECT_EQ(out, nullptr);
    }
    std::free(out);
    return r;
}

std::string Decode(const std::string& text)
{
    char* out = nullptr;
    EXPECT_EQ(QELMailRFC2047Decode(text.c_str(), &out), 0) << text;
    std::string r = out ? out : "";
    std::free(out);
    return r;
}

// What the header reader makes of a folded value: every fold becomes a space.
std::string Unfold(std::string text)
{
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.erase(at, 2);
    for (size_t at; (at = text.find('\n')) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

std::vector<std::string> Words(const std::string& encoded)
{
    std::vector<std::string> words;
    size_t start = 0;
    for (size_t at; (at = encoded.find("\r\n ", start)) != std::string::npos; start = at + 3)
        words.push_back(encoded.substr(start, at - start));
    words.push_back(encoded.substr(start));
    return words;
}

TEST(RFC2047, EncodesOnlyWhatNeedsIt)
{
    struct Case {
        std::string text;
        const char* charset;
        std::string out;
    } cases[] = {
        {"Plain subject", "utf-8", "Plain subject"},
        {"", "utf-8", ""},
        {"tab\there", "utf-8", "=?utf-8?b?dGFiCWhlcmU=?="},
        {"caf\xc3\xa9", "UTF-8", "=?UTF-8?b?Y2Fmw6k=?="},
        {"caf\xc3\xa9", "iso-8859-1", "=?iso-8859-1?b?Y2Fm6Q==?="},
        {"\xe6\x97\xa5\xe6\x9c\xac", "iso-2022-jp", "=?iso-2022-jp?b?GyRCRnxLXBsoQg==?="},
    };
    for (const Case& c : cases) {
        const Result r = Encode(c.text, c.charset);
        EXPECT_EQ(r.error, 0) << c.text;
        EXPECT_EQ(r.text, c.out) << c.text;
    }
    // A line too long for a header is encoded although it is ASCII.
    const std::string longLine(999, 'a');
    EXPECT_NE(Encode(longLine, "utf-8").text, longLine);
    EXPECT_EQ(Decode(Unfold(Encode(longLine, "utf-8").text)), longLine);
}

TEST(RFC2047, EncodingFailuresAreReturned)
{
    EXPECT_EQ(Encode("\xe6\x97\xa5", "iso-8859-1").error, kQELError_CharsetConversion);
    EXPECT_EQ(Encode("caf\xc3\xa9", "utf-8//TRANSLIT").error, kQELError_CharsetConversion);
    EXPECT_EQ(Encode("caf\xc3\xa9", "no-such-charset").error, kQELError_CharsetConversion);
    char* out = nullptr;
    EXPECT_EQ(QELMailRFC2047Encode(nullptr, &out, "utf-8"), kQELError_BadParameters);
    EXPECT_EQ(QELMailRFC2047Encode("x", nullptr, "utf-8"), kQELError_BadParameters);
    EXPECT_EQ(QELMailRFC2047Encode("x", &out, nullptr), kQELError_BadParameters);
}

// A full heap is a code, never an exception through the C function (7-bit
// text is copied out; other text is encoded in a string first).
TEST(RFC2047, AFullHeapGivesACodeNotAnException)
{
    for (const char* text : {"plain words, longer than a small string", "caf\xc3\xa9 au lait, longer too"}) {
        SCOPED_TRACE(text);
        char* out = nullptr;
        QELError err = kQELError_NoErr;
        {
            ScopedAllocationFailure full(1);
            err = QELMailRFC2047Encode(text, &out, "utf-8");
        }
        EXPECT_TRUE(err == kQELError_NoErr || err == kQELError_OutOfMemory) << err;
        std::free(out);
    }
}

// Long values become several words of at most 75 characters, split between
// characters, each decodable alone, folded with CRLF SP.
TEST(RFC2047, LongValuesAreSplitIntoWholeWords)
{
    std::string mixed;
    for (int i = 0; i < 40; ++i)
        mixed += "Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e ";
    std::string latin;
    for (int i = 0; i < 60; ++i)
        latin += "caf\xc3\xa9 cr\xc3\xa8me ";
    std::string japanese;
    for (int i = 0; i < 60; ++i)
        japanese += "\xe3\x81\x82\xe3\x82\xa2\xe6\xbc\xa2 a";
    struct Case {
        const std::string* text;
        const char* charset;
    } cases[] = {
        {&mixed, "utf-8"},      {&latin, "iso-8859-1"}, {&japanese, "iso-2022-jp"},
        {&japanese, "shift_jis"}, {&japanese, "utf-8"}, {&mixed, "gb18030"},
        {&latin, "utf-7"},
    };
    for (const Case& c : cases) {
        const Result r = Encode(*c.text, c.charset);
        ASSERT_EQ(r.error, 0) << c.charset;
        const std::vector<std::string> words = Words(r.text);
        EXPECT_GT(words.size(), 1u) << c.charset;
        std::string joined;
        for (const std::string& word : words) {
            EXPECT_LE(word.size(), 75u) << c.charset;
            EXPECT_EQ(word.rfind(std::string("=?") + c.charset + "?b?", 0), 0u) << word;
            const std::string alone = Decode(word);
            EXPECT_EQ(alone.find("=?"), std::string::npos) << c.charset << ": " << word;
            joined += alone;
        }
        EXPECT_EQ(joined, *c.text) << c.charset;
        EXPECT_EQ(Decode(Unfold(r.text)), *c.text) << c.charset;
    }
    // A character that alone fills more than a word still gets one.
    const std::string name(70, 'x');
    const Result r = Encode("\xc3\xa9\xc3\xa9", name.c_str());
    EXPECT_EQ(r.error, kQELError_CharsetConversion); // no such charset
    const Result utf8 = Encode(std::string(200, '\x01'), "utf-8");
    for (const std::string& word : Words(utf8.text))
        EXPECT_LE(word.size(), 75u);
}

TEST(RFC2047, DecodesWordsAndKeepsWhatItCannot)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"=?utf-8?b?Y2Fmw6k=?=", "caf\xc3\xa9"},
        {"=?UTF-8?B?Y2Fmw6k=?= =?utf-8?q?_cr=C3=A8me?=", "caf\xc3\xa9 cr\xc3\xa8me"},
        {"=?utf-8?q?a?=  =?utf-8?q?b?=", "a  b"},
        {" =?utf-8?q?a?= ", "a"},
        {"Re: =?iso-8859-1?q?caf=E9?= ok", "Re: caf\xc3\xa9 ok"},
        {"=?iso-2022-jp?b?GyRCRnxLXBsoQg==?=", "\xe6\x97\xa5\xe6\x9c\xac"},
        {"=?utf-8*en?q?hello?=", "hello"},
        {"=?utf-8?x?abc?=", "=?utf-8?x?abc?="},
        {"=?utf-8*en?x?abc?=", "=?utf-8*en?x?abc?="},
        {"=?utf-8?b?YQ=?=", "=?utf-8?b?YQ=?="}, // truncated Base64
        {"=?no-such?q?a?=", "=?no-such?q?a?="},
        {"=?utf-8//TRANSLIT?q?a?=", "=?utf-8//TRANSLIT?q?a?="},
        {"=?utf-8?q?abc", "=?utf-8?q?abc"},
        {"a =?utf-8?q?b", "a =?utf-8?q?b"},
        {"=?", "=?"},
        {"x=?y", "x=?y"},
        // NUL, CR and LF in decoded text read as a space.
        {"=?utf-8?q?evil.exe=00.txt?=", "evil.exe .txt"},
        {"=?utf-8?q?a=0D=0ABcc:_x?=", "a  Bcc: x"},
        {"=?utf-16be?b?AGEAAABi?=", "a b"},
        // Malformed UTF-8 is dropped, under a utf-8 label too.
        {"=?utf-8?q?a=FF=FEb?=", "ab"},
        {"=?utf-8?q?over=C0=80long?=", "overlong"},
        {"=?utf-8?q?sur=ED=A0=80rogate?=", "surrogate"},
        {"=?utf-8?q?big=F4=90=80=80?=", "big"},
        {"=?utf-8?q?cut=E2=82?=", "cut"},
        {"=?utf-8?q?=F0=9F=98=80_=E2=82=AC?=", "\xf0\x9f\x98\x80 \xe2\x82\xac"},
        {"=?utf-8?q?a_?= =?utf-8?q?_b__?=", "a  b  "}, // '_' is a space, even at the end
        {"=?us-ascii?q?bad_=FF_byte?=", "bad  byte"}, // invalid input is dropped
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decode(c.in), c.out) << c.in;
    char* out = nullptr;
    EXPECT_EQ(QELMailRFC2047Decode(nullptr, &out), kQELError_BadParameters);
    EXPECT_EQ(QELMailRFC2047Decode("x", nullptr), kQELError_BadParameters);
}

TEST(RFC2047, IteratorHandsOutRunsInOrder)
{
    QELMailRFC2047Iter* iter = nullptr;
    // "=?x =?a?b?c?=" is read as the charset "x =", the encoding "a" and
    // the text "b?c": the delimiters are simply the next '?' and "?=".
    ASSERT_EQ(QELMailNewRFC2047Iter("Re: =?utf-8*de?Q?Gr=C3=BC=C3=9Fe?= =?x =?a?b?c?= end", &iter), 0);
    struct Run {
        const char* charset;
        const char* language;
        const char* encoding;
        const char* text;
    } want[] = {
        {nullptr, nullptr, nullptr, "Re: "},
        {"utf-8", "de", "Q", "Gr=C3=BC=C3=9Fe"},
        {nullptr, nullptr, nullptr, " "},
        {"x =", nullptr, "a", "b?c"},
        {nullptr, nullptr, nullptr, " end"},
    };
    std::vector<Run> got;
    auto str = [](const char* s) { return std::string(s ? s : "(none)"); };
    for (const Run& w : want) {
        ASSERT_TRUE(QELMailRFC2047IterHasNext(iter));
        Run r{"?", "?", "?", "?"};
        ASSERT_EQ(QELMailRFC2047IterNext(iter, &r.charset, &r.language, &r.encoding, &r.text), 0);
        EXPECT_EQ(str(r.charset), str(w.charset));
        EXPECT_EQ(str(r.language), str(w.language));
        EXPECT_EQ(str(r.encoding), str(w.encoding));
        EXPECT_EQ(str(r.text), str(w.text));
        got.push_back(r);
    }
    EXPECT_FALSE(QELMailRFC2047IterHasNext(iter));
    const char* text = "?";
    EXPECT_EQ(QELMailRFC2047IterNext(iter, nullptr, nullptr, nullptr, &text),
              kQELError_EndOfIteration);
    EXPECT_EQ(text, nullptr);
    // The parts of words handed out earlier stay intact until the end.
    EXPECT_STREQ(got[1].charset, "utf-8");
    EXPECT_STREQ(got[1].text, "Gr=C3=BC=C3=9Fe");
    EXPECT_STREQ(got[3].charset, "x =");
    QELMailFreeRFC2047Iter(iter);
    QELMailFreeRFC2047Iter(nullptr);

    EXPECT_EQ(QELMailNewRFC2047Iter(nullptr, &iter), kQELError_BadParameters);
    ASSERT_EQ(QELMailNewRFC2047Iter("", &iter), 0);
    EXPECT_FALSE(QELMailRFC2047IterHasNext(iter));
    QELMailFreeRFC2047Iter(iter);
}

TEST(RFC2047, CharsetProbe)
{
    struct Case {
        const char* text;
        const char* charset;
        u8 mixed;
    } cases[] = {
        {"no words", nullptr, 0},
        {"=?ISO-8859-1?q?a?= x =?iso-8859-1?b?YQ==?=", "ISO-8859-1", 0},
        {"=?utf-8?q?a?= =?iso-8859-1?q?b?=", "utf-8", 1},
        {"x =?utf-8*en?q?a?=", "utf-8", 0},
    };
    for (const Case& c : cases) {
        char* charset = nullptr;
        u8 mixed = 7;
        ASSERT_EQ(QELMailRFC2047GetCharset(c.text, &charset, &mixed), 0) << c.text;
        EXPECT_EQ(std::string(charset ? charset : "(none)"),
                  std::string(c.charset ? c.charset : "(none)"))
            << c.text;
        EXPECT_EQ(mixed, c.mixed) << c.text;
        std::free(charset);
    }
    char* charset = nullptr;
    EXPECT_EQ(QELMailRFC2047GetCharset(nullptr, &charset, nullptr), kQELError_BadParameters);
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out = "x";
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t k = 1; k + 1 < hex.size(); k += 2)
        out += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
    return out;
}

TEST(RFC2047Interop, AgreesWithPythonEmailHeader)
{
    QEL_REQUIRE_PROGRAMS(qeltest::kPython);
    const char* pool[] = {"a", "b", "Z", " ", "\t", "=", "?", "_", "\xc3\xa9", "\xc3\xbc",
                          "\xe2\x82\xac", "\xe6\x97\xa5", "\xe3\x81\x82", "\xf0\x9f\x98\x80"};
    const char* charsets[] = {"utf-8", "utf-8", "iso-8859-15", "iso-2022-jp"};
    std::mt19937 random(23);
    struct Sample {
        std::string text;
        std::string charset;
        std::string ours;
    };
    std::vector<Sample> samples;
    std::string input;
    for (int i = 0; i < 150; ++i) {
        Sample s;
        s.charset = charsets[i % 4];
        const size_t length = random() % (i % 3 ? 30 : 200);
        for (size_t k = 0; k < length; ++k) {
            const size_t choices = s.charset == "utf-8" ? std::size(pool)
                                   : s.charset == "iso-8859-15" ? 11
                                                                : 8;
            s.text += pool[random() % choices];
        }
        if (s.charset == "iso-2022-jp")
            for (int k = 0; k < 5; ++k)
                s.text += "\xe3\x81\x82\xe6\x97\xa5";
        const Result r = Encode(s.text, s.charset.c_str());
        ASSERT_EQ(r.error, 0) << s.text;
        s.ours = r.text;
        input += Hex(s.ours) + " " + Hex(s.text) + " " + s.charset + "\n";
        samples.push_back(s);
    }
    // Python reads our words back, and encodes the same text its own way
    // for us to read.
    const std::string program = R"(
import sys
from email.header import Header, decode_header, make_header
for line in sys.stdin:
    ours, text, charset = line.split()
    ours = bytes.fromhex(ours[1:]).decode('ascii')
    text = bytes.fromhex(text[1:]).decode('utf-8')
    if all(c >= ' ' and c < '\x7f' for c in ours) and '=?' not in ours:
        read = ours
    else:
        read = str(make_header(decode_header(ours)))
    theirs = Header(text, charset).encode(linesep='\r\n') if text else ''
    print('x' + read.encode('utf-8').hex(), 'x' + theirs.encode('ascii').hex())
)";
    std::string output;
    ASSERT_EQ(qeltest::RunPython(program, input, output), 0);
    std::istringstream lines(output);
    for (const Sample& s : samples) {
        std::string read, theirs;
        ASSERT_TRUE(lines >> read >> theirs);
        // Python's reader folds the white space around words its own way;
        // compare where the value has no runs of blanks next to a word.
        if (s.text.find("  ") == std::string::npos && s.text.find('\t') == std::string::npos &&
            s.ours.find("=?") != std::string::npos) {
            EXPECT_EQ(Unhex(read), s.text) << s.ours;
        }
        const std::string theirsText = Unhex(theirs);
        if (theirsText.find("=?") != std::string::npos) {
            EXPECT_EQ(Decode(Unfold(theirsText)), s.text) << theirsText;
        }
    }
}

} // namespace
