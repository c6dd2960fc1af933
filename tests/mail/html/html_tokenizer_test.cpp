// The HTML tokenizer, the body locator and text extraction: the callbacks
// it makes, the text it extracts, and buffers that end (or begin) inside a
// comment, quote or tag, placed against an inaccessible page.
#include "mail/guarded_bytes.h"
#include "mail/html/html_text.h"
#include "mail/html/html_tokenizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Extract(const char* html, unsigned length)
{
    char* text = nullptr;
    u32 textLength = 0;
    EXPECT_EQ(QELMailExtractTextFromHTML(html, length, &text, &textLength), 0);
    EXPECT_NE(text, nullptr);
    std::string out = text ? std::string(text, textLength) : "<none>";
    if (text) {
        EXPECT_EQ(text[textLength], '\0');
    }
    std::free(text);
    return out;
}

std::string Extract(const std::string& html)
{
    return Extract(html.data(), static_cast<unsigned>(html.size()));
}

TEST(HTMLText, Extraction)
{
    struct Case {
        const char* html;
        std::string text;
    } cases[] = {
        {"a&lt;b &amp;c&nbsp;d", "a<b &c d"},
        {"&#65;&#x42;&#X43;", "ABC"},
        // Only printable Latin-1 values decode; unknown names stay as written.
        {"&#10;&#300;&#127;&foo;&#x;&#6a;", "&#10;&#300;&#127;&foo;&#x;&#6a;"},
        {"&#0000065;", "&#0000065;"},  // longer than 6 characters
        {"&LT;&Copy;&#160;&reg;", std::string("<\xa9\xa0\xae")},
        {"AT&T and &amp", "AT&T and &amp"},
        {"one<p>two", "one two"},
        {"<b>one</b>two", "onetwo"},
        {"<a href=\"x>y\">link</a> text", "link text"},
        {"x<SPAN>y</span><Strong>z</strong>", "xyz"},
        {"x<br/>y<img src=a>z", "x y z"},
        {"<html><head><title>T</title></head><body>x</body></html>", "    x"},
        {"a<!-- <b>hidden</b> -->b<!---->c", "abc"},
        {"plain text, no tag", "plain text, no tag"},
        {"a<!DOCTYPE html>b", "a b"},
        {"a<b", "a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Extract(c.html), c.text) << c.html;
}

struct Recorder {
    std::vector<std::string> events;
    int stopAfter = -1;
    QELError failWith = 0;
};

void sNote(QELMailHTMLParserProcContext* context, std::string event)
{
    auto* recorder = static_cast<Recorder*>(context->data);
    recorder->events.push_back(std::move(event));
    if (recorder->stopAfter == static_cast<int>(recorder->events.size()))
        context->stop = 1;
}

QELError sText(QELMailHTMLParserProcContext* context, const char* text, u32 length)
{
    sNote(context, "text '" + std::string(text, length) + "' @" + std::to_string(context->position));
    return static_cast<Recorder*>(context->data)->failWith;
}

QELError sTag(QELMailHTMLParserProcContext* context, const char* tag, u32 tagLength, const char* name,
              u32 nameLength, u8 endTag)
{
    sNote(context, std::string(endTag ? "end" : "tag") + " [" + std::string(tag, tagLength) + "] " +
                       std::string(name, nameLength) + (context->inHead ? " head" : ""));
    return 0;
}

std::vector<std::string> Events(const std::string& html, Recorder recorder = {})
{
    EXPECT_EQ(QELMailParseHTML(html.data(), static_cast<u32>(html.size()), sText, sTag, &recorder),
              recorder.failWith);
    return recorder.events;
}

TEST(HTMLTokenizer, CallbacksSeeTextTagsAndNames)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Events("a<b>c</b>"), (V{"text 'a' @1", "tag [b] b", "text 'c' @5", "end [/b] b"}));
    EXPECT_EQ(Events("x<img alt=\"a>b\">y"), (V{"text 'x' @1", "tag [img alt=\"a>b\"] img", "text 'y' @16"}));
    EXPECT_EQ(Events("< / P >"), (V{"end [ / P ] P"}));
    EXPECT_EQ(Events("<>< \t>x"), (V{"text 'x' @6"}));
    EXPECT_EQ(Events("<?xml?>"), (V{"tag [?xml?] "}));
    EXPECT_EQ(Events("<head>t<title>x</title></HEAD>u"),
              (V{"tag [head] head head", "tag [title] title head", "end [/title] title head", "end [/HEAD] HEAD",
                 "text 'u' @30"}));
    // A comment ends at the first "-->", whatever it holds.
    EXPECT_EQ(Events("<!--<p>-->t<!-->u"), (V{"text 't' @11", "text 'u' @16"}));
}

TEST(HTMLTokenizer, StopFlagAndResultsEndTheParse)
{
    Recorder stopping;
    stopping.stopAfter = 2;
    EXPECT_EQ(Events("a<b>c<i>d", stopping).size(), 2u);
    Recorder failing;
    failing.failWith = -42;
    EXPECT_EQ(Events("a<b>c", failing).size(), 1u);
    // Absent callbacks and empty input.
    EXPECT_EQ(QELMailParseHTML("a<b>c", 5, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(QELMailParseHTML(nullptr, 0, sText, sTag, nullptr), 0);
}

TEST(HTMLTokenizer, BuffersEndingOrStartingInsideAConstruct)
{
    const char* texts[] = {"<!--", "<!-->", "<!-- x -", "<!-", "a<", "<", "a<b \"c", "a<b \"c\"", "x-->", "-",
                           "<!--x--", "&", "a&#", "&lt", "<head>x", "<body"};
    for (const char* text : texts) {
        for (GuardedBytes::Guard guard : {GuardedBytes::kBefore, GuardedBytes::kAfter}) {
            GuardedBytes bytes(text, guard);
            Recorder recorder;
            EXPECT_EQ(QELMailParseHTML(bytes.data(), bytes.size(), sText, sTag, &recorder), 0);
            (void)Extract(bytes.data(), bytes.size());
            const char* body = nullptr;
            u32 bodyLength = 0;
            QELMailFindHTMLBody(bytes.data(), bytes.size(), &body, &bodyLength);
            EXPECT_GE(body, bytes.data());
            EXPECT_LE(body + bodyLength, bytes.data() + bytes.size());
        }
    }
    GuardedBytes tail("a<b \"c>", GuardedBytes::kAfter);
    EXPECT_EQ(Extract(tail.data(), tail.size()), "a");
    GuardedBytes comment("<!--x-->y", GuardedBytes::kBefore);
    EXPECT_EQ(Extract(comment.data(), comment.size()), "y");
}

TEST(HTMLTokenizer, FindBody)
{
    struct Case {
        const char* html;
        const char* body;
    } cases[] = {
        {"<html><BODY class=x>hi</Body></html>", "hi"},
        {"no body at all", "no body at all"},
        {"<body>a</body>b</body>", "a</body>b"},
        {"<body", "<body"},
        {"x</body>", "x"},
        {"</body><body>y", "y"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const char* body = nullptr;
        u32 length = 0;
        QELMailFindHTMLBody(c.html, static_cast<u32>(std::strlen(c.html)), &body, &length);
        EXPECT_EQ(std::string(body, length), c.body) << c.html;
    }
    QELMailFindHTMLBody("x", 1, nullptr, nullptr);
}

TEST(HTMLText, LargeDocumentIsLinear)
{
    std::string html;
    for (int i = 0; i < 200000; ++i)
        html += "<p class=\"c\">w&amp;<!-- c --></p>";
    std::string expected;
    for (int i = 0; i < 200000; ++i)
        expected += " w&";
    EXPECT_EQ(Extract(html), expected);
}

} // namespace
