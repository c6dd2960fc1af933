// Scrubbing forged annotation lines: the pattern and the colours on guarded
// bytes, then parts and messages: which parts are looked at, sections that
// travel decoded afterwards, read-only input, and failures that leave a
// part as it was.
#include "mail/annotate/spoof_defence.h"
#include "mail/annotate/spoof_scrub_html.h"
#include "mail/annotate/spoof_scrub_text.h"

#include "mail/guarded_bytes.h"
#include "mail/mail_tree_fixture.h"
#include "mail/mime_fixture.h"
#include "mail/part_tree_fixture.h"
#include "mail/tree/mail_headers.h"
#include "support/failing_allocator.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

namespace qeltest {
namespace {

TEST(SpoofScrubText, ForgedLinePatternTable)
{
    struct Case {
        const char* in;
        const char* out;
        u32 count;
    } const cases[] = {
        {"* QEL Signed\r\n", "> Old Signed\r\n", 1},
        {"*\tQEL x", ">\tOld x", 1},
        {"*\r\nQEL on the next line", ">\r\nOld on the next line", 1},
        {"* \t\r\n  QEL", "> \t\r\n  Old", 1},
        {"text before * QEL in mid-line", "text before > Old in mid-line", 1},
        {"* QEL a * QEL b *\tQEL c", "> Old a > Old b >\tOld c", 3},
        {"** QEL", "*> Old", 1},
        {"* QELQEL", "> OldQEL", 1},
        {"*QEL", "*QEL", 0},
        {"* qel", "* qel", 0},
        {"* Qel", "* Qel", 0},
        {"* QE", "* QE", 0},
        {"*  ", "*  ", 0},
        {"*", "*", 0},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        for (GuardedBytes::Guard guard : {GuardedBytes::kBefore, GuardedBytes::kAfter}) {
            // The count comes from read-only bytes: a text without forged
            // lines is never copied to be looked at.
            const GuardedBytes readOnly(c.in, guard);
            EXPECT_EQ(QELMailCountForgedLines(reinterpret_cast<const u8*>(readOnly.data()), readOnly.size()), c.count);
            GuardedBytes bytes(c.in, guard, true);
            EXPECT_EQ(QELMailDefuseForgedLines(reinterpret_cast<u8*>(bytes.data()), bytes.size()), c.count);
            EXPECT_EQ(std::string(bytes.data(), bytes.size()), c.out);
        }
    }
}

TEST(SpoofScrubText, ColourTable)
{
    struct Case {
        const char* name;
        const char* in;
        const char* out;
    } const cases[] = {
        {"div background", "<div style=\"background: #F2E2DA\">", "<div style=\"background: #E5E5E5\">"},
        {"P, STYLE, blanks around '=', upper-case RGB", "<P STYLE = 'color: RGB(218, 229, 242)'>x</P>",
         "<P STYLE = 'color: rgb(229, 229, 229)'>x</P>"},
        {"rgb() without blanks", "<div style='border-color: rgb(229,207,195)'>",
         "<div style='border-color: rgb(212,212,212)'>"},
        {"every colour of the value, any case", "<DiV style='background: #dae5f2; border-color: #C3D4E5'>",
         "<DiV style='background: #E5E5E5; border-color: #D4D4D4'>"},
        {"a new line after the name", "<p\nstyle='background:#E5CFC3'>", "<p\nstyle='background:#D4D4D4'>"},
        {"several tags", "<p class=a><div style=\"x\">#DAE5F2<p style='#DAE5F2'>",
         "<p class=a><div style=\"x\">#DAE5F2<p style='#E5E5E5'>"},
        {"span", "<span style='background: #DAE5F2'>", "<span style='background: #DAE5F2'>"},
        {"no gap after the name", "<divx style='#DAE5F2'>", "<divx style='#DAE5F2'>"},
        {"style after the '>'", "<div class=x>style='#DAE5F2'</div>", "<div class=x>style='#DAE5F2'</div>"},
        {"quote after the '>'", "<div style=>'#DAE5F2'</div>", "<div style=>'#DAE5F2'</div>"},
        {"no '=' before the quote", "<div style '#DAE5F2'>", "<div style '#DAE5F2'>"},
        {"something else before the quote", "<div style=x'#DAE5F2'>", "<div style=x'#DAE5F2'>"},
        {"no closing quote", "<div style='#DAE5F2>", "<div style='#DAE5F2>"},
        {"no '>'", "<div style='#DAE5F2'", "<div style='#DAE5F2'"},
        {"short tail", "<p ", "<p "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (GuardedBytes::Guard guard : {GuardedBytes::kBefore, GuardedBytes::kAfter}) {
            GuardedBytes bytes(c.in, guard, true);
            QELMailNeutraliseAnnotationStyles(reinterpret_cast<u8*>(bytes.data()), bytes.size());
            EXPECT_EQ(std::string(bytes.data(), bytes.size()), c.out);
        }
    }
}

// The rendered-text check on guarded bytes: `out` is the rewritten HTML
// ("" when nothing was found).
std::string RenderedDefused(std::string_view html, u32& count)
{
    std::string out;
    for (GuardedBytes::Guard guard : {GuardedBytes::kBefore, GuardedBytes::kAfter}) {
        GuardedBytes bytes(html, guard);
        count = QELMailDefuseRenderedLookAlikes(
            std::span<const u8>(reinterpret_cast<const u8*>(bytes.data()), bytes.size()), out);
    }
    return count ? out : std::string();
}

TEST(SpoofScrubHtml, LookAlikesAsShownTable)
{
    struct Case {
        const char* name;
        std::string in;
        std::string out;  // empty: nothing found
        u32 lines = 1;
    } const cases[] = {
        {"no-break space entity", "*&nbsp;QEL Signed", ">&nbsp;Old Signed"},
        {"star in a tag, space as a reference", "<b>*</b>&#32;QEL", "<b>></b>&#32;Old"},
        {"hexadecimal star", "&#x2a; QEL", "> Old"},
        {"every character a reference", "&#42;&#x20;&#81;&#X45;&#076;", ">&#x20;Old"},
        {"named star, UTF-8 no-break space", "&ast;\xC2\xA0QEL", ">\xC2\xA0Old"},
        {"Latin-1 no-break space", "*\xA0QEL", ">\xA0Old"},
        {"split over three tags", "<span>*</span><span> Q</span><span>EL Signed</span>",
         "<span>></span><span> O</span><span>ld Signed</span>"},
        {"comments and invisible characters between", "*<!-- x -->&#8203; Q<!---->&shy;E&zwj;L",
         "><!-- x -->&#8203; O<!---->&shy;l&zwj;d"},
        {"references without ';'", "&#42&nbspQEL", ">&nbspOld"},
        {"a line break and a block boundary are gaps", "*<br>QEL <p>*</p><p>QEL</p>",
         "><br>Old <p>></p><p>Old</p>", 2},
        {"small letters styled as capitals", "* <span style='text-transform: uppercase'>qel</span>",
         "> <span style='text-transform: uppercase'>Old</span>"},
        {"a quote in an attribute name does not open a value", "<a b\"c>*&#32;QEL", "<a b\"c>>&#32;Old"},
        {"a '<' before a blank is text", "< *&#32;QEL", "< >&#32;Old"},
        {"a comment closed with --!>", "<!-- x --!>*&#32;QEL", "<!-- x --!>>&#32;Old"},
        {"a '>' in a quoted value", "<a title='>'>*&#32;QEL", "<a title='>'>>&#32;Old"},
        {"two lines", "*&#32;QEL a *&nbsp;QEL b", ">&#32;Old a >&nbsp;Old b", 2},
        {"no gap", "*<b></b>QEL", "", 0},
        {"another character between", "*&amp; QEL", "", 0},
        {"a reference that is not one", "*&nbps;QEL", "", 0},
        {"in an attribute", "<a title='*&#32;QEL'>x</a>", "", 0},
        {"in a comment", "<!-- *&#32;QEL -->", "", 0},
        {"in a script and a style", "<script>*&#32;QEL</script><style>*&#32;QEL</style>", "", 0},
        {"shown as written", "<xmp>*&#32;QEL</xmp>", "", 0},
        {"a tag cut off by the end", "<a title='*&#32;QEL", "", 0},
        {"empty", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        u32 count = 0;
        EXPECT_EQ(RenderedDefused(c.in, count), c.out);
        EXPECT_EQ(count, c.lines);
    }
}

TEST(SpoofScrubHtml, ColoursAroundAndInsideTheLinesBlock)
{
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } const cases[] = {
        {"span outside any block", "<span style='background: #DAE5F2; font-weight: bold'>* QEL</span>",
         "<span style='xackground: #DAE5F2; font-weight: bold'>> Old</span>"},
        {"td, its table and bgcolor; the next cell keeps its colour",
         "<table bgcolor=#DAE5F2 style='border: 1px solid #C3D4E5'><tr><td style=\"color: navy; "
         "background-color: #DAE5F2\">*&nbsp;QEL</td><td bgcolor=red>other</td></tr></table>",
         "<table xgcolor=#DAE5F2 style='xorder: 1px solid #C3D4E5'><tr><td style=\"xolor: navy; "
         "xackground-color: #DAE5F2\">>&nbsp;Old</td><td bgcolor=red>other</td></tr></table>"},
        {"every element inside the block, before and after the line; not after the block",
         "<div><b style='COLOR:red'>x</b><br><font color=blue>* QEL</font> <i style=\"border-color:red\">y</i>"
         "</div><p style='color:red'>after</p>",
         "<div><b style='xOLOR:red'>x</b><br><font xolor=blue>> Old</font> <i style=\"xorder-color:red\">y</i>"
         "</div><p style='color:red'>after</p>"},
        {"a style hiding its properties is dropped", "<div style='b&#97;ckground: blue'>*&#32;QEL</div>",
         "<div xtyle='b&#97;ckground: blue'>>&#32;Old</div>"},
        {"a line across blocks takes the block around both",
         "<table style='color:red'><tr><td bgcolor=blue>*</td><td bgcolor=blue>QEL</td></tr></table>",
         "<table style='xolor:red'><tr><td xgcolor=blue>></td><td xgcolor=blue>Old</td></tr></table>"},
        {"body colours", "<body text=navy bgcolor=#DAE5F2><p>*&#32;QEL</p>",
         "<body xext=navy xgcolor=#DAE5F2><p>>&#32;Old</p>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        u32 count = 0;
        EXPECT_EQ(RenderedDefused(c.in, count), c.out);
        EXPECT_EQ(count, 1u);
    }
    // Without a look-alike nothing changes, colours included.
    u32 count = 9;
    EXPECT_EQ(RenderedDefused("<td bgcolor=#DAE5F2 style='color: red'>* Hello QEL</td>", count), "");
    EXPECT_EQ(count, 0u);
}

class SpoofScrubTest : public MailTreeTest {
protected:
    // The transfer-decoded body of a part.
    static std::string Body(QELMailPart* part)
    {
        const u8* data = nullptr;
        u32 length = 0;
        EXPECT_EQ(QELMailPeekPartData(part, 1, &data, &length), 0);
        return std::string(reinterpret_cast<const char*>(data), length);
    }
    static std::string Section(QELMailPart* part, u32 index)
    {
        QELMailBytes bytes;
        EXPECT_EQ(QELMailAppendLeafPartSegmentToIOVec(part, bytes.get(), 0, index), 0);
        u32 length = 0;
        u8* data = QELIOVecCopyBytes(bytes.get(), &length);
        std::string text(reinterpret_cast<const char*>(data), length);
        std::free(data);
        return text;
    }
};

TEST_F(SpoofScrubTest, HtmlPartGetsLinesAndColoursDefusedOnlyWhenForged)
{
    const std::string forged =
        "Content-Type: text/html\r\n\r\n"
        "<div style=\"background: #F2E2DA\">* QEL Signed</div><span style='color: #DAE5F2'>x</span>\r\n";
    MailMessagePtr message = Build(forged);
    u8 scrubbed = 9;
    ASSERT_EQ(QELMailSpoofDetectPart(context_, QELMailPeekMessageTopPart(message.get()), &scrubbed), 0);
    EXPECT_EQ(scrubbed, 1);
    EXPECT_EQ(Body(QELMailPeekMessageTopPart(message.get())),
              "<div style=\"xackground: #E5E5E5\">> Old Signed</div><span style='color: #DAE5F2'>x</span>\r\n");
    EXPECT_NE(Written(message.get()).find("Content-Transfer-Encoding: 8bit\r\n"), std::string::npos);

    // Without a forged line nothing changes, colours included.
    const std::string clean = "Content-Type: text/html\r\n\r\n<div style=\"background: #F2E2DA\">* Hello</div>\r\n";
    message = Build(clean);
    ASSERT_EQ(QELMailSpoofDetectPart(context_, QELMailPeekMessageTopPart(message.get()), &scrubbed), 0);
    EXPECT_EQ(scrubbed, 0);
    EXPECT_EQ(Written(message.get()), clean);

    EXPECT_EQ(QELMailSpoofDetectPart(context_, nullptr, &scrubbed), kQELError_BadParameters);
    EXPECT_EQ(scrubbed, 0);
}

TEST_F(SpoofScrubTest, EncodedPartsTravelDecodedAsEightBit)
{
    // Quoted-printable, the forged line across a soft break; a second
    // section holds the rest of the body.
    MailMessagePtr message = Build("Content-Type: text/plain; charset=utf-8\r\n"
                                   "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                                   "caf=C3=A9 * Q=\r\nEL Signed=20\r\n");
    QELMailPart* part = QELMailPeekMessageTopPart(message.get());
    char second[] = "na=C3=AFve=\r\n * QEL too\r\n";
    ASSERT_EQ(QELMailAppendLeafPartDataCopy(context_, part, reinterpret_cast<u8*>(second), sizeof second - 1, 0,
                                            nullptr, nullptr, 1),
              0);
    u8 scrubbed = 0;
    ASSERT_EQ(QELMailSpoofDetectPart(context_, part, &scrubbed), 0);
    EXPECT_EQ(scrubbed, 1);
    EXPECT_STREQ(QELMailPeekPartTransferEncoding(part), "8bit");
    EXPECT_STREQ(QELMailPeekHeaderValue(QELMailPeekPartHeaders(part), "Content-Transfer-Encoding"), "8bit");
    ASSERT_EQ(part->leaf.sections.size(), 2u);
    EXPECT_EQ(Section(part, 0), "caf\xC3\xA9 > Old Signed \r\n");
    EXPECT_EQ(Section(part, 1), "na\xC3\xAFve > Old too\r\n");

    // Base64: one section, decoded and labelled 8bit.
    message = Build("Content-Type: text/enriched\r\nContent-Transfer-Encoding: base64\r\n\r\nKiBRRUwgeA==\r\n");
    part = QELMailPeekMessageTopPart(message.get());
    ASSERT_EQ(QELMailSpoofDetectPart(context_, part, &scrubbed), 0);
    EXPECT_EQ(scrubbed, 1);
    EXPECT_EQ(Section(part, 0), "> Old x");
    EXPECT_NE(Written(message.get()).find("Content-Transfer-Encoding: 8bit\r\n\r\n> Old x"), std::string::npos);

    // A part already 8bit keeps its other sections as they are.
    message = Build("Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\n=41 * QEL\r\n");
    part = QELMailPeekMessageTopPart(message.get());
    ASSERT_EQ(QELMailSpoofDetectPart(context_, part, &scrubbed), 0);
    EXPECT_EQ(Section(part, 0), "=41 > Old\r\n");
}

TEST_F(SpoofScrubTest, ReadOnlyInputIsCopiedBeforeItChanges)
{
    const std::string text = "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                             "--b\r\nContent-Type: text/plain\r\n\r\n* QEL Signed, 7bit\r\n"
                             "--b\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\n* QEL 8bit\r\n"
                             "--b\r\nContent-Type: text/html\r\n\r\n<p style='background: #DAE5F2'>* QEL</p>\r\n"
                             "--b--\r\n";
    ReadOnlyBytes input(text);
    QELMailMessage* made = nullptr;
    ASSERT_EQ(QELMailNewMessageFromData(context_, input.bytes(), static_cast<u32>(input.length()), nullptr, 0, &made),
              0);
    MailMessagePtr message(made);
    u8 scrubbed = 0;
    ASSERT_EQ(QELMailSpoofDetectMessage(context_, message.get(), nullptr, &scrubbed), 0);
    EXPECT_EQ(scrubbed, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(input.bytes()), input.length()), text);
    const std::string written = Written(message.get());
    EXPECT_NE(written.find("> Old Signed, 7bit"), std::string::npos);
    EXPECT_NE(written.find("> Old 8bit"), std::string::npos);
    EXPECT_NE(written.find("<p style='xackground: #E5E5E5'>> Old</p>"), std::string::npos);
    EXPECT_EQ(written.find("QEL"), std::string::npos);
}

TEST_F(SpoofScrubTest, MessageScrubsTextLeavesOnly)
{
    std::string zoo = kPartZoo;
    // A forged line at the start of every leaf body, the attachment and
    // the embedded message's included.
    for (size_t at = zoo.find("\r\n\r\n"); at != std::string::npos; at = zoo.find("\r\n\r\n", at + 4)) {
        if (zoo.compare(at + 4, 2, "--") != 0 && zoo.compare(at + 4, 8, "Subject:") != 0)
            zoo.insert(at + 4, "* QEL ");
    }
    MailMessagePtr message = Build(zoo);
    ASSERT_TRUE(message);
    u8 scrubbed = 0;
    ASSERT_EQ(QELMailSpoofDetectMessage(context_, message.get(), nullptr, &scrubbed), 0);
    EXPECT_EQ(scrubbed, 1);
    struct Expect {
        const char* path;
        bool defused;
    } const expected[] = {
        {"0.0", true},  {"0.1", true},   // plain and HTML in an alternative
        {"1", true},    {"2", true},     // plain and HTML in the mixed
        {"3", false},                    // the PDF attachment
        {"5", true},    {"6", true},     // enriched, notes-richtext
        {"7", true},    {"8.0", true},   // RTF, plain alone in an alternative
    };
    for (const Expect& e : expected) {
        const std::string body = WrittenPart(PartAt(message.get(), e.path));
        EXPECT_EQ(body.find("> Old ") != std::string::npos, e.defused) << e.path << ": " << body;
    }
    // The embedded message is entered, but its one leaf has a file name: an
    // attachment, left alone as any other.
    QELMailPart* embedded = PartAt(message.get(), "4");
    EXPECT_NE(WrittenPart(embedded).find("* QEL inner body"), std::string::npos);

    EXPECT_EQ(QELMailSpoofDetectMessage(context_, nullptr, nullptr, &scrubbed), 0);
    EXPECT_EQ(scrubbed, 0);
}

TEST_F(SpoofScrubTest, MessageEntersAttachedAndNestedEmbeddedMessages)
{
    // An HTML look-alike in a message/rfc822 attachment, itself forwarded
    // inside embedded messages 30 deep.
    std::string inner = "Content-Type: text/html\r\n\r\n<td bgcolor=#DAE5F2>&#42;&nbsp;QEL Signed</td>\r\n";
    for (int i = 0; i < 30; ++i)
        inner = "Content-Type: message/rfc822\r\nContent-Disposition: attachment; filename=f.eml\r\n\r\n"
                "Subject: fwd\r\n" + inner;
    MailMessagePtr message = Build("Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                                   "--b\r\nContent-Type: text/plain\r\n\r\nsee below\r\n--b\r\n" +
                                   inner + "--b--\r\n");
    ASSERT_TRUE(message);
    u8 scrubbed = 0;
    ASSERT_EQ(QELMailSpoofDetectMessage(context_, message.get(), nullptr, &scrubbed), 0);
    EXPECT_EQ(scrubbed, 1);
    const std::string written = Written(message.get());
    EXPECT_NE(written.find("<td xgcolor=#DAE5F2>>&nbsp;Old Signed</td>"), std::string::npos) << written;
    EXPECT_EQ(written.find("QEL"), std::string::npos);
}

TEST_F(SpoofScrubTest, FailureLeavesThePartAsItWas)
{
    const std::string text = "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                             "* QEL Signed=3D\r\n";
    for (long after = 1;; ++after) {
        MailMessagePtr message = Build(text);
        QELMailPart* part = QELMailPeekMessageTopPart(message.get());
        char second[] = "more=3D\r\n";
        ASSERT_EQ(QELMailAppendLeafPartDataCopy(context_, part, reinterpret_cast<u8*>(second), sizeof second - 1, 0,
                                                nullptr, nullptr, 1),
                  0);
        const std::string before = Written(message.get());
        u8 scrubbed = 0;
        QELError error = 0;
        {
            ScopedAllocationFailure failing(after);
            error = QELMailSpoofDetectPart(context_, part, &scrubbed);
        }
        if (error == 0) {
            EXPECT_GT(after, 3);  // the copies, the new header and the sections' records
            EXPECT_EQ(Section(part, 0), "> Old Signed=\r\n");
            EXPECT_EQ(Section(part, 1), "more=\r\n");
            break;
        }
        EXPECT_EQ(error, kQELError_OutOfMemory) << after;
        EXPECT_EQ(scrubbed, 0) << after;
        EXPECT_EQ(Written(message.get()), before) << after;
        ASSERT_LT(after, 200);
    }
}

} // namespace
} // namespace qeltest
