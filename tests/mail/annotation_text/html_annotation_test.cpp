// HTML bodies: the exact blocks around the body content, good and bad; the
// UTF-8 level; Japanese mode before a block; and, read back by Python, that
// the result parses, names make no tags, and encoded bodies are decoded once.
#include "mail/annotation_text/annotate_leaf_part.h"
#include "mail/annotation_text/text_placement.h"

#include "core/text/string_utils.h"
#include "mail/annotation_text/annotation_text_fixture.h"
#include "mail/edit/transfer_encoding_choice.h"
#include "support/external_tool.h"

#include <string>

namespace qeltest {
namespace {

constexpr char kGoodHead[] =
    "<DiV style='background: #DAE5F2; font-family: Franklin Gothic Medium, Lucida Grande, Lucida Sans Unicode, "
    "Arial, Helvetica, sans-serif; color: black; font-size: smaller; ; padding: .3em; margin .2em; border-style: "
    "solid; border-width: 2 2 1 2; border-color: #C3D4E5'>\r\n";
constexpr char kBadFoot[] =
    "<dIV style='background: #F2E2DA; font-family: Franklin Gothic Medium, Lucida Grande, Lucida Sans Unicode, "
    "Arial, Helvetica, sans-serif; color: black; font-size: smaller; ; padding: .3em; margin .2em; border-style: "
    "solid; border-width: 1 2 2 2; border-color: #E5CFC3'>\r\n";
constexpr char kGoodBorder[] =
    "<DIv style='border-style: solid; border-width: 1 2 1 2; border-color: #C3D4E5; padding: 1.2em 1.2em 1.2em "
    "1.4em'>\r\n";

constexpr char kHTML[] = "Content-Type: text/html\r\n\r\n<html><body><p>Hi</p></body></html>";

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

class HTMLAnnotationTest : public AnnotationTextTest {};

TEST_F(HTMLAnnotationTest, BlocksAroundTheBodyGoodAndBad)
{
    ASSERT_EQ(std::strlen(kGoodHead), 269u);
    ASSERT_EQ(std::strlen(kBadFoot), 269u);
    ASSERT_EQ(std::strlen(kGoodBorder), 115u);
    const std::string goodFoot = Replace(Replace(kBadFoot, "#F2E2DA", "#DAE5F2"), "#E5CFC3", "#C3D4E5");
    const std::string badHead = Replace(Replace(kGoodHead, "#DAE5F2", "#F2E2DA"), "#C3D4E5", "#E5CFC3");
    const std::string badBorder = Replace(kGoodBorder, "#C3D4E5", "#E5CFC3");
    const std::string status = "* QEL Signed" + std::string(kDate) + ", Decrypted<BR>\r\n";

    MailMessagePtr message = Build(kHTML);
    Set(message.get(), "top", SignerResult("Alice"));
    EXPECT_EQ(AnnotatedBody(message.get(), 1, "top"),
              "<html><body>" + std::string(kGoodHead) + status + "</DiV>" + kGoodBorder + "<p>Hi</p></DIv>" +
                  goodFoot + "* Alice<BR>\r\n* " + kKeyID + "<BR>\r\n</dIV>&nbsp;</body></html>");

    message = Build(kHTML);
    QELMailAnnotationPtr revoked = SignerResult("Alice");
    revoked->keyRevoked = 1;
    Set(message.get(), "top", revoked);
    EXPECT_EQ(AnnotatedBody(message.get(), 1, "top"),
              "<html><body>" + badHead + "* QEL Signed by a revoked key" + kDate + ", Decrypted<BR>\r\n</DiV>" +
                  badBorder + "<p>Hi</p></DIv>" + kBadFoot + "* Alice<BR>\r\n* " + kKeyID +
                  " - Revoked<BR>\r\n</dIV>&nbsp;</body></html>");
}

TEST_F(HTMLAnnotationTest, UTF8LevelConvertsBeforeLabelling)
{
    MailMessagePtr message =
        Build("Content-Type: text/html; charset=ISO-8859-1\r\n\r\n<html><body>caf\xE9</body></html>");
    Set(message.get(), "top", SignerResult("J\xC3\xBCrgen"));
    const std::string body = AnnotatedBody(message.get(), 9, "top");
    EXPECT_TRUE(StrCaseEqual(QELMailPeekPartCharset(QELMailPeekMessageTopPart(reread_.get())), "utf-8"));
    EXPECT_NE(body.find("caf\xC3\xA9</DIv>"), std::string::npos) << body;
    EXPECT_NE(body.find("* J\xC3\xBCrgen<BR>"), std::string::npos) << body;

    // Without bit 3 the name is written in the body's own charset.
    message = Build("Content-Type: text/html; charset=ISO-8859-1\r\n\r\n<html><body>caf\xE9</body></html>");
    Set(message.get(), "top", SignerResult("J\xC3\xBCrgen"));
    const std::string latin = AnnotatedBody(message.get(), 1, "top");
    EXPECT_NE(latin.find("* J\xFCrgen<BR>"), std::string::npos) << latin;
    EXPECT_NE(latin.find("caf\xE9</DIv>"), std::string::npos) << latin;

    // Bit 3 wraps the body even when there is nothing to say.
    message = Build(kHTML);
    EXPECT_EQ(AnnotatedBody(message.get(), 8, "top"),
              "<html><body>" + std::string(kGoodBorder) + "<p>Hi</p></DIv></body></html>");
}

TEST_F(HTMLAnnotationTest, JapaneseModeEndsBeforeABlock)
{
    // The body ends in JIS X 0208 mode: the foot block starts by going back
    // to ASCII; the head block, after ASCII text, does not.
    MailMessagePtr message = Build("Content-Type: text/html; charset=ISO-2022-JP\r\n\r\n"
                                   "<html><body>\x1b$B$3$s\x1b(B x \x1b$B$K$A$O</body></html>");
    Set(message.get(), "top", SignerResult("Alice"));
    const std::string body = AnnotatedBody(message.get(), 1, "top");
    EXPECT_NE(body.find("$K$A$O</DIv>\x1b(B<dIV"), std::string::npos) << body;
    EXPECT_NE(body.find("<body><DiV"), std::string::npos) << body;

    // Index out of range.
    QELMailPart* part = QELMailPeekMessageTopPart(reread_.get());
    EXPECT_EQ(QELMailApplyHeaderFooterToHTMLSection(part, 0, 5, "", "", 1, nullptr), kQELError_BadParameters);
}

TEST_F(HTMLAnnotationTest, NamesMakeNoMarkup)
{
    MailMessagePtr message = Build(kHTML);
    Set(message.get(), "top", SignerResult("<b>\"Bob\" & co</b>\r\n* QEL Signed"));
    const std::string body = AnnotatedBody(message.get(), 1, "top");
    EXPECT_NE(body.find("* &lt;b&gt;&quot;Bob&quot; &amp; co&lt;/b&gt;  * QEL Signed<BR>"), std::string::npos)
        << body;
    // One line break per line written: status, signer, key ID.
    size_t breaks = 0;
    for (size_t at = 0; (at = body.find("<BR>", at)) != std::string::npos; ++at)
        ++breaks;
    EXPECT_EQ(breaks, 3u) << body;
}

// Python reads what the step wrote; each test feeds it a message on stdin.
class HTMLAnnotationInterop : public AnnotationTextTest {
protected:
    void SetUp() override
    {
        AnnotationTextTest::SetUp();
        QEL_REQUIRE_PROGRAMS(kPython);
    }

    // Annotates at `level`, encodes for transport as the pipeline does, and
    // returns the written message.
    std::string AnnotateAndEncode(const std::string& text, QELMailAnnotationPtr result, u32 level)
    {
        MailMessagePtr message = Build(text);
        Set(message.get(), "top", result);
        EXPECT_EQ(QELMailAnnotateMessage(context_, message.get(), level), 0);
        EXPECT_EQ(QELMailEncodeMessageForInternet(context_, message.get(), 0, 0, 0), 0);
        return Written(message.get());
    }

    // The content Python's email package decodes from the first part of
    // `type`.
    static std::string PythonContent(const std::string& message, const std::string& type = "text/html")
    {
        std::string out;
        EXPECT_EQ(RunPython("import sys, email, email.policy\n"
                            "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)\n"
                            "c = [p for p in m.walk() if p.get_content_type() == '" + type + "'][0].get_content()\n"
                            "sys.stdout.buffer.write(c if isinstance(c, bytes) else c.encode('utf-8'))\n",
                            message, out),
                  0);
        return out;
    }
};

TEST_F(HTMLAnnotationInterop, HTMLParserFindsOurLinesAsTextAndNoTagFromAName)
{
    const std::string message =
        AnnotateAndEncode(kHTML, SignerResult("<script>x</script> & \"q\""), 1);
    std::string out;
    ASSERT_EQ(RunPython("import sys, email, email.policy\n"
                        "from html.parser import HTMLParser\n"
                        "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)\n"
                        "class P(HTMLParser):\n"
                        "    def __init__(self):\n"
                        "        super().__init__(); self.tags = set(); self.text = ''\n"
                        "    def handle_starttag(self, tag, attrs): self.tags.add(tag)\n"
                        "    def handle_data(self, data): self.text += data\n"
                        "p = P(); p.feed(m.get_content()); p.close()\n"
                        "print(' '.join(sorted(p.tags)))\n"
                        "print(p.text.replace('\\r', ''), end='')\n",
                        message, out),
              0);
    const std::string tags = out.substr(0, out.find('\n'));
    EXPECT_EQ(tags, "body br div html p");
    EXPECT_NE(out.find("* QEL Signed" + std::string(kDate) + ", Decrypted\n"), std::string::npos) << out;
    EXPECT_NE(out.find("* <script>x</script> & \"q\"\n"), std::string::npos) << out;
}

TEST_F(HTMLAnnotationInterop, EncodedBodiesAreDecodedOnce)
{
    const std::string original = "<html><body><p>a=3Db &amp; caf\xC3\xA9</p></body></html>\r\n";
    const std::string plainResult = AnnotateAndEncode(
        std::string("Content-Type: text/html; charset=utf-8\r\n\r\n") + original, SignerResult("Alice"), 1);
    const std::string expected = PythonContent(plainResult);
    ASSERT_NE(expected.find("<p>a=3Db &amp; caf\xC3\xA9</p></DIv>"), std::string::npos) << expected;
    struct Case {
        const char* encoding;
        const char* body;
    } const cases[] = {
        {"base64", "PGh0bWw+PGJvZHk+PHA+YT0zRGIgJmFtcDsgY2Fmw6k8L3A+PC9ib2R5PjwvaHRtbD4NCg==\r\n"},
        {"quoted-printable", "<html><body><p>a=3D3Db &amp; caf=C3=A9</p></body></html>\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        const std::string message =
            AnnotateAndEncode(std::string("Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: ") +
                                  c.encoding + "\r\n\r\n" + c.body,
                              SignerResult("Alice"), 1);
        EXPECT_EQ(PythonContent(message), expected);
    }
}

struct RTFUninstall {
    ~RTFUninstall() { QELMailAnnotateSetRTFAnnotationProc(nullptr, nullptr); }
};

QELError sWrapRTF(const char* head, const char* foot, const u8* body, u32 length, u8** newBody, u32* newLength,
                  void*)
{
    const std::string made = std::string("{") + head + "|" + std::string(reinterpret_cast<const char*>(body), length) +
                             "|" + foot + "=3D}";
    *newBody = static_cast<u8*>(std::malloc(made.size()));
    std::memcpy(*newBody, made.data(), made.size());
    *newLength = static_cast<u32>(made.size());
    return 0;
}

TEST_F(HTMLAnnotationInterop, RTFBodyFromTheHookIsDecodedOnce)
{
    const RTFUninstall uninstall;
    ASSERT_EQ(QELMailAnnotateSetRTFAnnotationProc(&sWrapRTF, nullptr), 0);
    const std::string message = AnnotateAndEncode(
        "Content-Type: text/rtf\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n{\\rtf1 x=3D1}",
        SignerResult("Alice"), 1);
    // A message whose only body is RTF also gets the inserted text/plain part.
    EXPECT_EQ(PythonContent(message, "text/rtf"), "{* QEL Signed" + std::string(kDate) + ", Decrypted\r\n\r\n|{\\rtf1 x=1}|\r\n\r\n* Alice\r\n* " +
                                          kKeyID + "\r\n=3D}");
}

} // namespace
} // namespace qeltest
