// Where the lines go: the gap after a body, text/enriched escaping, the
// inserted text/plain part of a message without a text body, the transfer
// encoding of rewritten parts, and the RTF hook.
#include "mail/annotation_text/annotate_leaf_part.h"
#include "mail/annotation_text/text_placement.h"

#include "mail/annotation_text/annotation_text_fixture.h"
#include "core/text/string_utils.h"
#include "mail/tree/mail_headers.h"
#include "mail/walk/part_predicates.h"

#include <string>

namespace qeltest {
namespace {

class TextPlacementTest : public AnnotationTextTest {};

TEST_F(TextPlacementTest, GapAfterBodyTable)
{
    struct Case {
        const char* contentType;
        const char* body;
        u8 enriched;
        const char* gap;
    } const cases[] = {
        {"text/plain; format=flowed", "a \r\n", 0, "\r\n\r\n"},
        {"text/plain; format=Flowed", "a\r\n", 0, "\r\n"},
        {"text/plain; format=flowed", "a\r\n ", 0, "\r\n\r\n"},
        {"text/plain; format=flowed", "a ", 0, "\r\n\r\n\r\n"},
        {"text/plain; format=flowed", "a", 0, "\r\n\r\n"},
        {"text/plain", "a\r\n", 0, "\r\n"},
        {"text/plain", "a ", 0, "\r\n\r\n"},
        {"text/enriched", "a\r\n", 1, "\r\n\r\n"},
        {"text/enriched", "a", 1, "\r\n\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.contentType) + " / " + c.body);
        MailMessagePtr message = Build(std::string("Content-Type: ") + c.contentType + "\r\n\r\n" + c.body);
        QELMailPart* part = QELMailPeekMessageTopPart(message.get());
        ASSERT_EQ(QELMailEnsureGapAfterBody(part, 0, c.enriched), 0);
        EXPECT_EQ(Body(part), std::string(c.body) + c.gap);
    }
    MailMessagePtr message = Build("Content-Type: text/plain\r\n\r\nx");
    EXPECT_EQ(QELMailEnsureGapAfterBody(QELMailPeekMessageTopPart(message.get()), 1, 0), kQELError_BadParameters);
}

TEST_F(TextPlacementTest, EnrichedTextIsEscapedAndKeepsItsLineBreaks)
{
    std::string text = "a<b\r\nc";
    QELMailEscapeTextEnriched(text);
    EXPECT_EQ(text, "a<<b\r\n\r\nc");
    MailMessagePtr message = Build("Content-Type: text/enriched\r\n\r\n<bold>hi</bold>");
    Set(message.get(), "top", SignerResult("A<B"));
    const std::string head = "* QEL Signed" + std::string(kDate) + ", Decrypted\r\n\r\n";
    EXPECT_EQ(AnnotatedBody(message.get(), 1, "top"),
              head + "\r\n<bold>hi</bold>\r\n\r\n\r\n* A<<B\r\n\r\n* " + kKeyID + "\r\n\r\n");
}

TEST_F(TextPlacementTest, MessageWithoutTextBodyGetsAnInsertedPart)
{
    constexpr char kOnlyPDF[] =
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
        "\r\n"
        "--b\r\n"
        "Content-Type: application/pdf\r\n"
        "Content-Disposition: attachment; filename=\"a.pdf\"\r\n"
        "\r\n"
        "%PDF\r\n"
        "--b--\r\n";
    MailMessagePtr message = Build(kOnlyPDF);
    Set(message.get(), "0", EncryptedResult());
    EXPECT_EQ(AnnotatedBody(message.get(), 1, "0"), "\r\n\r\n\r\n* QEL Decrypted Message\r\n* a.pdf\r\n");
    EXPECT_EQ(QELMailGetPartMultipartCount(QELMailPeekMessageTopPart(reread_.get())), 2u);

    // All unprotected: the inserted part goes again.
    message = Build(kOnlyPDF);
    Set(message.get(), "0", UnprotectedResult());
    ASSERT_EQ(QELMailAnnotateMessage(context_, message.get(), 1), 0);
    EXPECT_EQ(QELMailGetPartMultipartCount(QELMailPeekMessageTopPart(message.get())), 1u);

    // A top part that is no multipart/mixed is wrapped for the inserted
    // part, and unwrapped again with it.
    constexpr char kBarePDF[] =
        "Content-Type: application/pdf\r\n"
        "Content-Disposition: attachment; filename=\"b.pdf\"\r\n"
        "\r\n"
        "%PDF\r\n";
    message = Build(kBarePDF);
    Set(message.get(), "top", EncryptedResult());
    EXPECT_EQ(AnnotatedBody(message.get(), 1, "0"), "\r\n\r\n\r\n* QEL Decrypted Message\r\n* b.pdf\r\n");
    EXPECT_TRUE(QELMailIsPartMultipartMixed(QELMailPeekMessageTopPart(reread_.get())));
    message = Build(kBarePDF);
    Set(message.get(), "top", UnprotectedResult());
    ASSERT_EQ(QELMailAnnotateMessage(context_, message.get(), 1), 0);
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    EXPECT_TRUE(QELMailIsPartOfType(top, "application", "pdf"));
    EXPECT_EQ(QELMailIsPartAnnotated(top), 0u);
}

TEST_F(TextPlacementTest, EmptyBodiesAndSignedContentAreNotBodies)
{
    // An empty body takes the lines; the text inside a multipart/signed is
    // what its signature covers and stays as it is.
    const std::string signedChild = "Content-Type: text/plain\r\n\r\nsigned text";
    const std::string message =
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\n"
        "\r\n--b\r\n"
        "Content-Type: multipart/signed; protocol=\"application/x-other-signature\"; boundary=\"s\"\r\n\r\n"
        "--s\r\n" + signedChild + "\r\n--s\r\nContent-Type: application/x-other-signature\r\n\r\nsig\r\n--s--\r\n"
        "--b--\r\n";
    MailMessagePtr tree = Build(message);
    Set(tree.get(), "1", SignerResult("Alice"));
    const std::string body = AnnotatedBody(tree.get(), 1, "0");
    EXPECT_EQ(body.rfind("* QEL Signed", 0), 0u) << body;
    EXPECT_EQ(WrittenPart(PartAt(reread_.get(), "1.0")), signedChild);
}

TEST_F(TextPlacementTest, RewrittenPartsTravelDecodedOnce)
{
    // Base64 and quoted-printable bodies, with a second section that is not
    // annotated: the header says 8BIT and every section is decoded once.
    struct Case {
        const char* encoding;
        const char* encoded;
    } const cases[] = {
        {"base64", "YT0zRCBiDQo=\r\n"},
        {"quoted-printable", "a=3D3D b\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        MailMessagePtr message = Build(std::string("Content-Type: text/plain\r\nContent-Transfer-Encoding: ") +
                                       c.encoding + "\r\n\r\n" + c.encoded);
        QELMailPart* part = QELMailPeekMessageTopPart(message.get());
        ASSERT_EQ(QELMailAppendLeafPartDataCopy(context_, part, reinterpret_cast<u8*>(const_cast<char*>(c.encoded)),
                                                static_cast<u32>(std::strlen(c.encoded)), 0, nullptr, nullptr, 1),
                  0);
        part->leaf.sections[0]->annotation = SignerResult("Alice");
        part->leaf.sections[1]->annotation = UnprotectedResult();
        const std::string body = AnnotatedBody(message.get(), 1, "top");
        EXPECT_NE(body.find("Decrypted\r\n\r\na=3D b\r\n\r\n* Alice\r\n"), std::string::npos) << body;
        const std::string tail = std::string(kKeyID) + "\r\na=3D b\r\n";
        EXPECT_TRUE(body.size() > tail.size() && body.compare(body.size() - tail.size(), tail.size(), tail) == 0)
            << body;
        EXPECT_TRUE(StrCaseEqual(QELMailPeekPartTransferEncoding(QELMailPeekMessageTopPart(reread_.get())), "8bit"));
    }
}

struct HookCall {
    std::string head;
    std::string foot;
    std::string body;
    int calls = 0;
};

QELError sTestRTFHook(const char* head, const char* foot, const u8* body, u32 length, u8** newBody, u32* newLength,
                      void* user)
{
    auto* call = static_cast<HookCall*>(user);
    call->head = head;
    call->foot = foot;
    call->body.assign(reinterpret_cast<const char*>(body), length);
    ++call->calls;
    const std::string made = "{\\rtf1 annotated}";
    *newBody = static_cast<u8*>(std::malloc(made.size()));
    std::memcpy(*newBody, made.data(), made.size());
    *newLength = static_cast<u32>(made.size());
    return 0;
}

QELError sFailingRTFHook(const char*, const char*, const u8*, u32, u8**, u32*, void*)
{
    return kQELError_NotPermitted;
}

TEST_F(TextPlacementTest, RTFHookGetsTerminatedTextsAndGivesTheBody)
{
    constexpr char kRTF[] =
        "Content-Type: text/rtf\r\nContent-Transfer-Encoding: base64\r\n\r\ne1xydGYxIGJvZHl9\r\n";
    struct Uninstall {
        ~Uninstall() { QELMailAnnotateSetRTFAnnotationProc(nullptr, nullptr); }
    } uninstall;
    HookCall call;
    ASSERT_EQ(QELMailAnnotateSetRTFAnnotationProc(&sTestRTFHook, &call), 0);
    MailMessagePtr message = Build(kRTF);
    QELMailAnnotationPtr eve = SignerResult("");
    eve->signerName = std::string("Eve\r\n\0x", 7);
    Set(message.get(), "top", eve);
    // RTF is no body for the lines: the message also gets a text/plain part.
    EXPECT_EQ(AnnotatedBody(message.get(), 1, "1"), "{\\rtf1 annotated}");
    EXPECT_NE(Body(PartAt(reread_.get(), "0")).find("* text/rtf body\r\n"), std::string::npos);
    EXPECT_EQ(call.calls, 1);
    EXPECT_EQ(call.head, "* QEL Signed" + std::string(kDate) + ", Decrypted\r\n\r\n");
    EXPECT_EQ(call.foot, "\r\n\r\n* Eve   x\r\n* " + std::string(kKeyID) + "\r\n");
    EXPECT_EQ(call.body, "{\\rtf1 body}");

    // A hook's error is the step's; without a hook nothing changes.
    ASSERT_EQ(QELMailAnnotateSetRTFAnnotationProc(&sFailingRTFHook, nullptr), 0);
    message = Build(kRTF);
    Set(message.get(), "top", SignerResult("Eve"));
    EXPECT_EQ(QELMailAnnotateMessage(context_, message.get(), 1), kQELError_NotPermitted);
    ASSERT_EQ(QELMailAnnotateSetRTFAnnotationProc(nullptr, nullptr), 0);
    message = Build(kRTF);
    Set(message.get(), "top", SignerResult("Eve"));
    EXPECT_EQ(AnnotatedBody(message.get(), 1, "1"), "{\\rtf1 body}");
}

} // namespace
} // namespace qeltest
