// Escaping for HTML and unescaping inside armored blocks, with Python's
// html module as the independent reader of what we write.
#include "support/external_tool.h"
#include "mail/html/html_escape.h"

#include "QELerrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Escaper = QELError (*)(const char*, u32, char**, u32*);

std::string Apply(Escaper escaper, const std::string& in, QELError expected = 0)
{
    char* out = nullptr;
    u32 length = 7;
    EXPECT_EQ(escaper(in.data(), static_cast<u32>(in.size()), &out, &length), expected);
    std::string text = out ? std::string(out, length) : "<none>";
    if (expected != 0) {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(length, 0u);
    }
    std::free(out);
    return text;
}

TEST(HTMLEscape, EscapeForHTML)
{
    EXPECT_EQ(Apply(QELMailEscapeForHTML, "a<b\r\n"), "a&lt;b<BR>\r\n");
    EXPECT_EQ(Apply(QELMailEscapeForHTML, "\"x\" & <y>\r"), "&quot;x&quot; &amp; &lt;y&gt;<BR>\r");
    EXPECT_EQ(Apply(QELMailEscapeForHTML, std::string("\xc3\xa9\0z", 4)), std::string("\xc3\xa9\0z", 4));
    EXPECT_EQ(Apply(QELMailEscapeForHTML, ""), "");
}

TEST(HTMLEscape, NonASCIICharactersAsReferences)
{
    EXPECT_EQ(Apply(QELHTMLEscapeNonASCIICharacters, "caf\xc3\xa9 \xe2\x82\xac"), "caf&#233; &#8364;");
    // One reference per character beyond U+FFFF, not one per surrogate.
    EXPECT_EQ(Apply(QELHTMLEscapeNonASCIICharacters, "\xf0\x9f\x98\x80!"), "&#128512;!");
    EXPECT_EQ(Apply(QELHTMLEscapeNonASCIICharacters, "<ascii & stays>"), "<ascii & stays>");
    EXPECT_EQ(Apply(QELHTMLEscapeNonASCIICharacters, "bad \xc3", kQELError_BadUTF8), "<none>");
    EXPECT_EQ(Apply(QELHTMLEscapeNonASCIICharacters, "\xed\xa0\x80", kQELError_BadUTF8), "<none>");
}

TEST(HTMLEscape, UnescapeOnlyInsideArmoredBlocks)
{
    struct Case {
        std::string html;
        std::string text;
    } cases[] = {
        {"&lt;p&gt; -----BEGIN PGP MESSAGE-----<BR>\r\nA&lt;B&GT;C&amp;&QUOT;<br>\r\n-----END PGP MESSAGE-----<BR>\r\n&lt;",
         "&lt;p&gt; -----BEGIN PGP MESSAGE-----\r\nA<B>C&\"\r\n-----END PGP MESSAGE-----\r\n&lt;"},
        // A BEGIN without END, or with an END line that never ends, is text.
        {"-----BEGIN PGP x &lt; y", "-----BEGIN PGP x &lt; y"},
        {"-----BEGIN PGP x &lt;\r\n-----END PGP &lt;", "-----BEGIN PGP x &lt;\r\n-----END PGP &lt;"},
        // Two blocks, text between them untouched; "<BR>" without CR stays.
        {"-----BEGIN PGP a&amp;<BR>b\r\n-----END x\r\n&amp;-----BEGIN PGP c&gt;\r\n-----END y\r\n",
         "-----BEGIN PGP a&<BR>b\r\n-----END x\r\n&amp;-----BEGIN PGP c>\r\n-----END y\r\n"},
        // The escapes are looked for only after the BEGIN text.
        {"&amp;-----BEGIN PGP &amp;-----END \r\n", "&amp;-----BEGIN PGP &-----END \r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Apply(QELMailUnescapeHTML, c.html), c.text) << c.html;
}

TEST(HTMLEscape, ArgumentErrors)
{
    char* out = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELMailEscapeForHTML("a", 1, nullptr, &length), kQELError_BadParameters);
    EXPECT_EQ(QELMailUnescapeHTML(nullptr, 3, &out, &length), kQELError_BadParameters);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(QELHTMLEscapeNonASCIICharacters(nullptr, 0, &out, &length), 0);
    EXPECT_EQ(length, 0u);
    std::free(out);
}

// Random samples from a pool of pieces.
std::vector<std::string> Samples(const std::vector<std::string>& pool, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::string> samples;
    for (int i = 0; i < 200; ++i) {
        std::string sample;
        const size_t length = random() % 60;
        for (size_t k = 0; k < length; ++k)
            sample += pool[random() % pool.size()];
        samples.push_back(sample);
    }
    return samples;
}

// Runs the Python program on the items joined by NUL and splits its answer.
std::vector<std::string> Python(const std::string& program, const std::vector<std::string>& items)
{
    std::string input;
    for (const std::string& item : items)
        input += item + '\0';
    std::string output;
    EXPECT_EQ(qeltest::RunPython(program, input, output), 0);
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t end; (end = output.find('\0', at)) != std::string::npos; at = end + 1)
        out.push_back(output.substr(at, end - at));
    return out;
}

constexpr const char* kPythonHeader = R"(
import sys, html
from html.parser import HTMLParser
items = sys.stdin.buffer.read().decode('utf-8', 'surrogateescape').split('\0')[:-1]
def emit(results):
    sys.stdout.buffer.write(''.join(r + '\0' for r in results).encode('utf-8', 'surrogateescape'))
)";

TEST(HTMLEscapeInterop, PythonParserRecoversEscapedText)
{
    QEL_REQUIRE_PROGRAMS(qeltest::kPython);
    const std::vector<std::string> samples =
        Samples({"a", "Z", " ", "<", ">", "&", "\"", "\r\n", "&amp;", "<!--", "<b>", "\xc3\xa9", "\xf0\x9f\x98\x80"}, 7);
    std::vector<std::string> escaped;
    for (const std::string& sample : samples)
        escaped.push_back(Apply(QELMailEscapeForHTML, sample));
    // Each "<BR>" stands for the carriage return right after it, so the tag
    // itself adds nothing; any other tag would be a fault.
    const std::vector<std::string> text = Python(std::string(kPythonHeader) + R"(
class Text(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = []
    def handle_data(self, data):
        self.out.append(data)
    def handle_starttag(self, tag, attrs):
        if tag != 'br':
            self.out.append('<unexpected %s>' % tag)
    def handle_comment(self, data):
        self.out.append('<unexpected comment>')
results = []
for item in items:
    p = Text()
    p.feed(item)
    p.close()
    results.append(''.join(p.out))
emit(results)
)", escaped);
    ASSERT_EQ(text.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(text[i], samples[i]) << "escaped as " << escaped[i];
}

TEST(HTMLEscapeInterop, PythonUnescapesOurCharacterReferences)
{
    QEL_REQUIRE_PROGRAMS(qeltest::kPython);
    // No '&' in the text: what we leave alone must not look like a reference.
    const std::vector<std::string> samples =
        Samples({"a", "Z", " ", "<", "\r\n", "\xc3\xa9", "\xe2\x82\xac", "\xef\xbf\xbd", "\xf0\x9f\x98\x80",
                 "\xf0\x90\x8d\x88", "\xf4\x8f\xbf\xbd"},
                11);
    std::vector<std::string> escaped;
    for (const std::string& sample : samples)
        escaped.push_back(Apply(QELHTMLEscapeNonASCIICharacters, sample));
    const std::vector<std::string> text =
        Python(std::string(kPythonHeader) + "emit([html.unescape(item) for item in items])\n", escaped);
    ASSERT_EQ(text.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(text[i], samples[i]) << "escaped as " << escaped[i];
        EXPECT_TRUE(std::all_of(escaped[i].begin(), escaped[i].end(), [](char c) { return (c & 0x80) == 0; }));
    }
}

} // namespace
