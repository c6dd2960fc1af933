// The meta charset tag of HTML documents: reading it (also through the
// mail tree, for an HTML leaf without a charset parameter), rewriting it
// with a name of another length, and the in-place UTF-8 variant.
#include "mail/codec/html_charset_tag.h"
#include "mail/edit/charset_tree.h"
#include "mail/guarded_bytes.h"
#include "mail/mail_tree_fixture.h"
#include "mail/tree/mail_headers.h"

#include "QELerrors.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

std::optional<std::string> Peek(const std::string& html)
{
    GuardedBytes bytes(html, GuardedBytes::kAfter);
    const char* charset = nullptr;
    u32 length = 99;
    QELMailPeekHTMLCharsetTag(bytes.data(), bytes.size(), &charset, &length);
    if (charset == nullptr) {
        EXPECT_EQ(length, 0u);
        return std::nullopt;
    }
    EXPECT_GE(charset, bytes.data());
    EXPECT_LE(charset + length, bytes.data() + bytes.size());
    return std::string(charset, length);
}

std::string Meta(const std::string& content)
{
    return "<meta http-equiv=\"Content-Type\" content=\"text/html; " + content + "\">";
}

TEST(HTMLCharsetTag, Peek)
{
    struct Case {
        std::string html;
        std::optional<std::string> charset;
    } cases[] = {
        {"<html><head>" + Meta("charset=iso-8859-1") + "</head>", "iso-8859-1"},
        {"<META HTTP-EQUIV=Content-Type CONTENT=\"text/html; CHARSET=Big5\">", "Big5"},
        {Meta("charset='utf-8'"), "utf-8"},
        {Meta("charset= \"windows-1252\""), "windows-1252"},
        {Meta("charset = utf-8"), "utf-8"},
        {Meta("charset=\"\""), ""},
        {Meta("charset utf-8"), std::nullopt},
        {"<meta content=\"text/html; charset=utf-8\">", std::nullopt},
        {"<meta charset=\"utf-8\">", std::nullopt},
        {"<!-- " + Meta("charset=koi8-r") + " -->", std::nullopt},
        {"<metal http-equiv=content-type charset=x>", std::nullopt},
        // The first meta tag that qualifies; one over 511 bytes does not.
        {"<meta name=x>" + Meta("charset=x-" + std::string(460, 'a')) + Meta("charset=koi8-r"), "koi8-r"},
        {"no tag at all", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Peek(c.html), c.charset) << c.html;
}

// A standard-allocator copy, set, and the result as text.
std::string Set(const std::string& html, const char* charset, QELError expected = 0)
{
    char* buffer = static_cast<char*>(std::malloc(html.size() + 1));
    std::memcpy(buffer, html.data(), html.size());
    buffer[html.size()] = '\0';
    u32 length = static_cast<u32>(html.size());
    EXPECT_EQ(QELMailSetHTMLCharsetTag(&buffer, &length, charset), expected);
    std::string out(buffer, length);
    EXPECT_EQ(buffer[length], '\0');
    EXPECT_TRUE(strcasecmp(Peek(out).value_or(charset).c_str(), charset) == 0) << "a set is read back";
    std::free(buffer);
    return out;
}

TEST(HTMLCharsetTag, SetGrowsShrinksAndKeepsQuotes)
{
    const std::string rest = "<body>Gr\xfc\xdf" "e</body>";
    EXPECT_EQ(Set(Meta("charset=iso-8859-1") + rest, "utf-8"), Meta("charset=utf-8") + rest);
    EXPECT_EQ(Set(Meta("charset=utf-8") + rest, "windows-1252"), Meta("charset=windows-1252") + rest);
    EXPECT_EQ(Set(Meta("charset=koi8-r") + rest, "koi8-u"), Meta("charset=koi8-u") + rest);
    EXPECT_EQ(Set(Meta("charset=UTF-8") + rest, "utf-8"), Meta("charset=UTF-8") + rest);
    EXPECT_EQ(Set(Meta("charset='utf-8'"), "iso-8859-15"), Meta("charset='iso-8859-15'"));
    EXPECT_EQ(Set(Meta("charset= \"big5\""), "utf-8"), Meta("charset= \"utf-8\""));
    EXPECT_EQ(Set(Meta("charset=\"\""), "utf-8"), Meta("charset=\"utf-8\""));
    EXPECT_EQ(Set("<p>no meta</p>", "utf-8"), "<p>no meta</p>");

    char* html = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELMailSetHTMLCharsetTag(&html, &length, "utf-8"), kQELError_BadParameters);
    EXPECT_EQ(QELMailSetHTMLCharsetTag(nullptr, &length, "utf-8"), kQELError_BadParameters);
    char text[] = "x";
    html = text;
    EXPECT_EQ(QELMailSetHTMLCharsetTag(&html, nullptr, "utf-8"), kQELError_BadParameters);
    EXPECT_EQ(QELMailSetHTMLCharsetTag(&html, &length, nullptr), kQELError_BadParameters);
}

TEST(HTMLCharsetTag, InPlaceUTF8KeepsTheLength)
{
    struct Case {
        std::string before, after;
    } cases[] = {
        {Meta("charset=big5") + "x", Meta("charset=    ") + "x"},
        {Meta("charset=iso-8859-1") + "x", Meta("charset=utf-8     ") + "x"},
        {Meta("charset='utf-8'"), Meta("charset='utf-8'")},
        {"<p>none</p>", "<p>none</p>"},
    };
    for (const Case& c : cases) {
        GuardedBytes bytes(c.before, GuardedBytes::kAfter, true);
        QELMailSetHTMLCharsetTagUTF8(bytes.data(), bytes.size());
        EXPECT_EQ(std::string(bytes.data(), bytes.size()), c.after);
    }
}

class HTMLCharsetInTreeTest : public MailTreeTest {};

// An HTML leaf without a charset parameter is read in the charset its
// meta tag names, and a header set from UTF-8 uses that charset.
TEST_F(HTMLCharsetInTreeTest, MetaTagNamesTheCharsetOfAnUnlabelledLeaf)
{
    const std::string html = Meta("charset=windows-1252") + "<p>5 \x80 caf\xe9</p>\r\n";
    MailMessagePtr message = Build("Subject: x\r\nContent-Type: text/html\r\n\r\n" + html);
    QELMailPart* leaf = QELMailPeekMessageTopPart(message.get());
    EXPECT_STREQ(QELMailPeekPartCharset(leaf), "windows-1252");
    const u8* data = nullptr;
    u32 length = 0;
    ASSERT_EQ(QELMailPeekPartData(leaf, 3, &data, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length),
              Meta("charset=windows-1252") + "<p>5 \xe2\x82\xac caf\xc3\xa9</p>\r\n");

    ASSERT_EQ(QELMailSetHeaderValueUTF8(context_, message.get(), QELMailPeekMessageHeaders(message.get()), "X-Note",
                                        "5 \xe2\x82\xac", 0, nullptr),
              0);
    EXPECT_STREQ(QELMailPeekHeaderValue(QELMailPeekMessageHeaders(message.get()), "X-Note"),
                 "=?windows-1252?b?NSCA?=");

    // An empty value names nothing: ISO-8859-1 as before.
    MailMessagePtr empty = Build("Content-Type: text/html\r\n\r\n" + Meta("charset=\"\"") + "x\r\n");
    EXPECT_STREQ(QELMailPeekPartCharset(QELMailPeekMessageTopPart(empty.get())), "ISO-8859-1");
}

} // namespace
