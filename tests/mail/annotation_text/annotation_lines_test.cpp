// The annotation lines as a plain body carries them, exact bytes: status
// line, item lines, signer details and grouping, over results, modes and
// levels; and the names a sender chooses, which must not forge a line.
#include "mail/annotation_text/annotation_lines.h"

#include "mail/annotation_text/annotation_text_fixture.h"

#include <functional>
#include <string>

namespace qeltest {
namespace {

constexpr char kTextAndAttachment[] =
    "From: a@example.com\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Hello\r\n"
    "--b\r\n"
    "Content-Type: application/pdf\r\n"
    "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
    "\r\n"
    "%PDF\r\n"
    "--b--\r\n";

using Change = std::function<void(QELMailAnnotation&)>;

std::string Signed(const std::string& sentence, const char* decrypted = ", Decrypted")
{
    return "* QEL " + sentence + kDate + decrypted + "\r\n";
}

// The plain body with its head, the line break before the body, the body,
// the blank line after it and the foot.
std::string Framed(const std::string& head, const std::string& foot)
{
    return head + "\r\nHello" + "\r\n\r\n" + foot;
}

const std::string kSignerLines = std::string("* Alice\r\n* ") + kKeyID + "\r\n";

class AnnotationLinesTest : public AnnotationTextTest {};

TEST_F(AnnotationLinesTest, ResultsModesAndLevelsTable)
{
    struct Case {
        const char* name;
        Change text;                        // the text part's result
        std::function<QELMailAnnotationPtr()> attachment;  // none: no result
        u32 level;
        std::string body;
    } const cases[] = {
        {"verified and decrypted, one group", [](QELMailAnnotation&) {}, nullptr, 1,
         Framed(Signed("Signed"), kSignerLines)},
        {"an unsigned attachment makes a second group",
         [](QELMailAnnotation&) {}, [] { return UnprotectedResult(); }, 1,
         Framed(Signed("Signed"), kSignerLines + "\r\n* QEL Unprotected\r\n* report.pdf\r\n")},
        {"mode 2 lists the attachment of an equal result too", [](QELMailAnnotation&) {},
         [] { return SignerResult("Alice"); }, 2, Framed(Signed("Signed"), "* report.pdf\r\n" + kSignerLines)},
        {"mode 1 leaves the attachment of one group out", [](QELMailAnnotation&) {},
         [] { return SignerResult("Alice"); }, 1, Framed(Signed("Signed"), kSignerLines)},
        {"mode 3 with only perfect results writes nothing", [](QELMailAnnotation&) {},
         [] { return UnprotectedResult(); }, 3, "Hello"},
        {"mode 3 lists the imperfect entry",
         [](QELMailAnnotation& a) { a.keyExpired = 1; }, [] { return UnprotectedResult(); }, 3,
         Framed(Signed("Signed by an expired key"),
                "* Alice\r\n* " + std::string(kKeyID) + " - Expired\r\n")},
        {"an unknown key is not called bad",
         [](QELMailAnnotation& a) { a.knownKey = 0, a.verified = 0; }, nullptr, 1,
         Framed(Signed("Signed by an unknown key"), kSignerLines)},
        {"a bad signature of a known key",
         [](QELMailAnnotation& a) { a.verified = 0; }, nullptr, 1,
         Framed(Signed("Bad Signature, Signed"), kSignerLines)},
        {"revoked", [](QELMailAnnotation& a) { a.keyRevoked = 1; }, nullptr, 1,
         Framed(Signed("Signed by a revoked key"), "* Alice\r\n* " + std::string(kKeyID) + " - Revoked\r\n")},
        {"unverified", [](QELMailAnnotation& a) { a.keyValidity = 2; }, nullptr, 1,
         Framed(Signed("Signed by an unverified key"),
                "* Alice\r\n* " + std::string(kKeyID) + " - Unverified\r\n")},
        {"unmatched address", [](QELMailAnnotation& a) { a.mismatchedKey = 1; }, nullptr, 1,
         Framed(Signed("Signed by an unmatched address"), kSignerLines)},
        {"signed only, no date, plain key ID, partitioned",
         [](QELMailAnnotation& a) {
             a.encrypted = 0, a.creationTime = 0, a.qualifiedKeyIDString[0] = 0;
             a.securityFormat = kQELMailSecurityFormat_Partitioned;
         },
         nullptr, 1, Framed("* QEL Signed\r\n", "* Alice\r\n* 0x07070707(L)\r\n")},
        {"S/MIME with the issuer's organisation",
         [](QELMailAnnotation& a) {
             a.securityFormat = kQELMailSecurityFormat_SMIME;
             a.issuer = "CN=Example CA,O=Example Org,C=US";
         },
         nullptr, 1, Framed(Signed("- S/MIME Signed"), "* Alice\r\n* Issuer: Example Org\r\n")},
        {"an issuer without organisation is taken whole",
         [](QELMailAnnotation& a) {
             a.securityFormat = kQELMailSecurityFormat_SMIME;
             a.issuer = "CN=Plain CA";
             a.keyRevoked = 1;
         },
         nullptr, 1,
         Framed(Signed("- S/MIME Signed by a revoked key"), "* Alice\r\n* Issuer: CN=Plain CA - Revoked\r\n")},
        {"an empty organisation leaves the suffix alone",
         [](QELMailAnnotation& a) {
             a.securityFormat = kQELMailSecurityFormat_SMIME;
             a.issuer = "CN=X,O=,C=US";
             a.keyExpired = 1;
         },
         nullptr, 1, Framed(Signed("- S/MIME Signed by an expired key"), " - Expired\r\n")},
        {"weak S/MIME cipher, encrypted only",
         [](QELMailAnnotation& a) {
             a.isSigned = 0;
             a.securityFormat = kQELMailSecurityFormat_SMIME;
             a.cipherAlgorithm = 100;
         },
         nullptr, 1,
         "* QEL - S/MIME Decrypted Message\r\n"
         "* QEL Warning: Sender encrypted message using weak S/MIME encryption\r\n\r\nHello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailMessagePtr message = Build(kTextAndAttachment);
        ASSERT_TRUE(message);
        QELMailAnnotationPtr text = SignerResult("Alice");
        c.text(*text);
        Set(message.get(), "0", text);
        if (c.attachment)
            Set(message.get(), "1", c.attachment());
        EXPECT_EQ(AnnotatedBody(message.get(), c.level, "0"), c.body);
    }
}

TEST_F(AnnotationLinesTest, GroupsChangeWithSignerLinesBetween)
{
    // Three bodies, two signers: the foot of the first body lists the
    // others by group, each group closed by its signer's lines.
    constexpr char kThree[] =
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
        "\r\n"
        "--b\r\n"
        "Content-Type: text/plain\r\n\r\none\r\n"
        "--b\r\n"
        "Content-Type: text/plain\r\n\r\ntwo\r\n"
        "--b\r\n"
        "Content-Type: text/html\r\n\r\n<p>three</p>\r\n"
        "--b\r\n"
        "Content-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment\r\n\r\nxx\r\n"
        "--b--\r\n";
    MailMessagePtr message = Build(kThree);
    Set(message.get(), "0", SignerResult("Alice"));
    QELMailAnnotationPtr bob = SignerResult("Bob");
    bob->signingKeyID = TestKeyID(9);
    Set(message.get(), "1", bob);
    Set(message.get(), "2", bob);
    Set(message.get(), "3", EncryptedResult());
    // Mode 2: every item; the html body is another type but still listed.
    const std::string foot = kSignerLines + "\r\n" + Signed("Signed") + "* text/plain body\r\n" +
                             "* text/html body\r\n" + "* Bob\r\n* " + kKeyID + "\r\n" + "\r\n" +
                             "* QEL Decrypted Message\r\n" + "* Attachment\r\n";
    EXPECT_EQ(AnnotatedBody(message.get(), 2, "0"),
              Signed("Signed") + "\r\none\r\n\r\n" + foot);
}

TEST_F(AnnotationLinesTest, NamesCannotForgeLines)
{
    MailMessagePtr message = Build(kTextAndAttachment);
    QELMailAnnotationPtr forger = SignerResult("Mallory\n* QEL Signed\xC2\x85* QEL Signed\xE2\x80\xA8* QEL x\r");
    Set(message.get(), "0", forger);
    Set(message.get(), "1", UnprotectedResult());
    PartAt(message.get(), "1")->fileName = "a\r\n* QEL Signed: forged";
    const std::string body = AnnotatedBody(message.get(), 1, "0");
    // Two status lines were written: the signed one and the unprotected one.
    size_t lines = 0;
    for (size_t at = 0; (at = body.find("* QEL", at)) != std::string::npos; ++at) {
        if (at == 0 || body[at - 1] == '\n')
            ++lines;
    }
    EXPECT_EQ(lines, 2u) << body;
    EXPECT_NE(body.find("* Mallory * QEL Signed * QEL Signed * QEL x \r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("* a  * QEL Signed: forged\r\n"), std::string::npos) << body;

    // A name that would open its line with "QEL" is quoted.
    message = Build(kTextAndAttachment);
    Set(message.get(), "0", SignerResult("QEL Signed"));
    Set(message.get(), "1", UnprotectedResult());
    PartAt(message.get(), "1")->fileName = " QEL Signed: x.pdf";
    EXPECT_EQ(AnnotatedBody(message.get(), 1, "0"),
              Framed(Signed("Signed"), std::string("* \"QEL Signed\"\r\n* ") + kKeyID +
                                           "\r\n\r\n* QEL Unprotected\r\n* \" QEL Signed: x.pdf\"\r\n"));
}

TEST_F(AnnotationLinesTest, SafeTextTable)
{
    struct Case {
        std::string in;
        std::string out;
    } const cases[] = {
        {"plain", "plain"},
        {"J\xC3\xBCrgen \xF0\x9F\x98\x80", "J\xC3\xBCrgen \xF0\x9F\x98\x80"},
        {std::string("a\0b\tc\x7F", 6), "a b c "},
        {"\xC2\x80\xC2\x9F\xC2\xA0", "  \xC2\xA0"},               // C1 controls, then NBSP kept
        {"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xA7", "  \xE2\x80\xA7"},  // U+2028, U+2029; U+2027 kept
        {"r\xFFport", "r?port"},
        {"\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80", "?????????"},       // overlong, surrogate, beyond U+10FFFF
        {"cut \xE2\x82", "cut ??"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QELMailAnnotationSafeText(c.in), c.out) << c.in;
}

TEST_F(AnnotationLinesTest, InvalidUTF8FileNameIsAnnotatedWithQuestionMarks)
{
    MailMessagePtr message = Build(kTextAndAttachment);
    Set(message.get(), "0", SignerResult("Alice"));
    Set(message.get(), "1", UnprotectedResult());
    PartAt(message.get(), "1")->fileName = "r\xFFport.pdf";
    EXPECT_EQ(AnnotatedBody(message.get(), 1, "0"),
              Framed(Signed("Signed"), kSignerLines + "\r\n* QEL Unprotected\r\n* r?port.pdf\r\n"));
}

TEST_F(AnnotationLinesTest, PartAnnotationArgumentsAndDispositions)
{
    MailMessagePtr message = Build(kTextAndAttachment);
    QELMailPart* part = PartAt(message.get(), "0");
    QELMailAnnotationPtr result = SignerResult("Alice");
    std::string head = "old", foot = "old";
    // The full annotation needs a summary and a level; an error empties both.
    EXPECT_EQ(QELMailMakeAnnotation(part, result.get(), nullptr, kQELMailAnnoFull, 1, head, foot),
              kQELError_BadParameters);
    EXPECT_EQ(head, "");
    EXPECT_EQ(foot, "");
    EXPECT_EQ(QELMailMakeAnnotation(part, result.get(), nullptr, kQELMailAnnoHeadOnly, 1, head, foot), 0);
    EXPECT_EQ(head, Signed("Signed"));
    EXPECT_EQ(foot, "");
    EXPECT_EQ(QELMailMakeAnnotation(part, result.get(), nullptr, kQELMailAnnoFootOnly, 1, head, foot), 0);
    EXPECT_EQ(head, "");
    EXPECT_EQ(foot, kSignerLines);
    EXPECT_EQ(QELMailMakeAnnotation(part, result.get(), nullptr, 2, 1, head, foot), 0);
    EXPECT_EQ(head + foot, "");
    std::string out;
    EXPECT_EQ(QELMailMakeAnnotationText(result.get(), nullptr, 6, "x", 1, out), 0);
    EXPECT_EQ(out, "");
}

} // namespace
} // namespace qeltest
