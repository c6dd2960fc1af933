// Secured-part detection over hand-made messages: one table of part shapes
// against both flags, the signed test and the security format; the
// QEL-EML buffer test; detached signature files; argument errors. Every
// message is written back unchanged after all tests ran on it.
#include "mail/edit_fixture.h"
#include "mail/secure/secured_parts.h"
#include "mail/walk/part_visitor.h"

#include "QELerrors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string kArmor = "-----BEGIN PGP MESSAGE-----\r\n\r\nhQEMA0xyz\r\n=abcd\r\n-----END PGP MESSAGE-----\r\n";
const std::string kClearSigned =
    "-----BEGIN PGP SIGNED MESSAGE-----\r\nHash: SHA256\r\n\r\nHello\r\n-----BEGIN PGP SIGNATURE-----\r\n\r\n"
    "iHUEARYIAB0WIQ\r\n=abcd\r\n-----END PGP SIGNATURE-----\r\n";
const std::string kEML = "-----BEGIN PGP MESSAGE-----\r\nVersion: x\r\nContent: QEL-EML\r\n\r\nhQEMA\r\n"
                         "-----END PGP MESSAGE-----\r\n";

std::string Leaf(const std::string& type, const std::string& body, const std::string& name = "")
{
    std::string headers = "Content-Type: " + type + (name.empty() ? "" : "; name=\"" + name + "\"") + "\r\n";
    if (!name.empty())
        headers += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n";
    return headers + "\r\n" + body;
}

std::string Multi(const std::string& subtype, const std::vector<std::string>& children,
                  const std::string& parameters = "")
{
    std::string out = "Content-Type: multipart/" + subtype + "; boundary=\"b-" + subtype + "\"" + parameters +
                      "\r\n\r\n";
    for (const std::string& child : children)
        out += "--b-" + subtype + "\r\n" + child + "\r\n";
    return out + "--b-" + subtype + "--\r\n";
}

std::string Message(const std::string& top)
{
    return "From: a@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n" + top;
}

const std::string kPlain = Leaf("text/plain", "Hello Bob\r\n");
const std::string kArmored = Leaf("text/plain", "\r\n\r\n" + kArmor + "\r\n");
const std::string kTNEF = Leaf("application/ms-tnef", "TNEF", "winmail.dat");
const std::string kPDF = Leaf("application/pdf", "%PDF-1.4 x", "report.pdf");

class SecuredPartsTest : public MailTreeTest {};

TEST_F(SecuredPartsTest, ShapesFlagsAndFormats)
{
    struct Case {
        const char* name;
        std::string message;
        // IsMessageSecured / IsPartSecured for (acceptSigned, anyPart) =
        // (0,0), (1,0), (0,1), (1,1).
        const char* secured;
        u8 isSigned;
        u32 format;
        u8 smime;
    } cases[] = {
        {"plain", Message(kPlain), "0000", 0, 99, 0},
        {"armor after a greeting", Message(Leaf("text/plain", "Hi Bob,\r\n" + kArmor)), "0000", 0, 99, 0},
        {"armor with blank lines", Message(kArmored), "1111", 0, 'L', 0},
        {"armor with text after it", Message(Leaf("text/plain", kArmor + "-- \r\nBob\r\n")), "0000", 0, 99, 0},
        // The raw body of an encoded leaf does not begin with the armor's dash.
        {"armor in quoted-printable",
         Message(Leaf("text/plain\r\nContent-Transfer-Encoding: quoted-printable",
                      "=2D----BEGIN PGP MESSAGE-----\r\n\r\nhQEMA0xyz\r\n=3Dabcd\r\n-----END PGP MESSAGE-----\r\n")),
         "1111", 0, 'L', 0},
        {"armor in base64",
         Message(Leaf("text/plain\r\nContent-Transfer-Encoding: base64",
                      "LS0tLS1CRUdJTiBQR1AgTUVTU0FHRS0tLS0tDQoNCmhRRU1BMHh5eg0KPWFiY2QNCi0tLS0tRU5EIFBHUCBNRVNTQUdF\r\n"
                      "LS0tLS0NCg==\r\n")),
         "1111", 0, 'L', 0},
        {"armor in 8bit after tabs", Message(Leaf("text/plain\r\nContent-Transfer-Encoding: 8bit", "\t \r\n" + kArmor)),
         "1111", 0, 'L', 0},
        {"a dash that begins no armor", Message(Leaf("text/plain", "-- \r\nBob\r\n")), "0000", 0, 99, 0},
        {"white space only", Message(Leaf("text/plain", " \r\n\t\r\n")), "0000", 0, 99, 0},
        {"clear-signed", Message(Leaf("text/plain", kClearSigned)), "0101", 1, 'L', 0},
        {"armor in an HTML body", Message(Leaf("text/html", "<html><head><title>x</title></head><body>\r\n" +
                                                                kArmor + "</body></html>\r\n")),
         "1111", 0, 'L', 0},
        {"notes.asc", Message(Leaf("text/plain", "text", "notes.asc")), "1111", 0, 'L', 0},
        {"alternative with one armored", Message(Multi("alternative", {kPlain, kArmored})), "1111", 0, 'L', 0},
        {"mixed armored and plain", Message(Multi("mixed", {kArmored, kPlain})), "0011", 0, 'L', 0},
        {"mixed armored and winmail.dat", Message(Multi("mixed", {kArmored, kTNEF})), "1111", 0, 'L', 0},
        {"mixed winmail.dat first", Message(Multi("mixed", {kTNEF, kArmored})), "0011", 0, 'L', 0},
        {"mixed three armored", Message(Multi("mixed", {kArmored, kArmored, kArmored})), "1111", 0, 'L', 0},
        {"mixed three, one plain", Message(Multi("mixed", {kArmored, kPlain, kArmored})), "0011", 0, 'L', 0},
        {"report.pdf with report.pdf.sig",
         Message(Multi("mixed", {kPDF, Leaf("application/pgp-signature", "sig", "REPORT.pdf.SIG")})), "0111", 0,
         'L', 0},
        {"report.pdf with report.sig",
         Message(Multi("mixed", {kPDF, Leaf("application/pgp-signature", "sig", "report.sig")})), "0011", 0, 'L',
         0},
        {"multipart/signed S/MIME",
         Message(Multi("signed", {kPlain, Leaf("application/pkcs7-signature", "sig", "smime.p7s")},
                       "; protocol=\"application/pkcs7-signature\"")),
         "0111", 1, 'S', 1},
        {"multipart/signed OpenPGP",
         Message(Multi("signed", {kPlain, Leaf("application/pgp-signature", "sig")},
                       "; protocol=\"application/pgp-signature\"")),
         "0101", 1, 'M', 1},
        {"multipart/encrypted OpenPGP",
         Message(Multi("encrypted",
                       {Leaf("application/pgp-encrypted", "Version: 1\r\n"),
                        Leaf("application/octet-stream", kArmor)},
                       "; protocol=\"application/pgp-encrypted\"")),
         "1111", 0, 'M', 0},
        {"application/pkcs7-mime", Message(Leaf("application/pkcs7-mime; smime-type=enveloped-data", "x")),
         "1111", 0, 'S', 1},
        {"Message.qel", Message(Multi("mixed", {kPlain, Leaf("application/octet-stream", kEML, "Message.qel")})),
         "1111", 0, 'E', 0},
        {"Message.qel, header in lower case",
         Message(Leaf("application/octet-stream",
                      "-----BEGIN PGP MESSAGE-----\r\ncontent: qel-eml\r\n\r\nx\r\n-----END PGP MESSAGE-----\r\n",
                      "Message.qel")),
         "1111", 0, 'E', 0},
        {"Message.qel, header after the blank line",
         Message(Leaf("application/octet-stream",
                      "-----BEGIN PGP MESSAGE-----\r\n\r\nContent: QEL-EML\r\n-----END PGP MESSAGE-----\r\n",
                      "Message.qel")),
         "1111", 0, 'L', 0},
        {"Exchange-rebuilt multipart/encrypted",
         Message(Multi("mixed", {Leaf("application/pgp-encrypted", " \r\n version: 1 \r\n\r\n"),
                                 Leaf("application/octet-stream", kArmor)})),
         "1111", 0, 'M', 0},
        {"Exchange shape with Version: 2",
         Message(Multi("mixed", {Leaf("application/pgp-encrypted", "Version: 2\r\n"),
                                 Leaf("application/octet-stream", kArmor)})),
         "0000", 0, 99, 0},
        {"embedded message", Message(Leaf("message/rfc822", Message(kArmored))), "1111", 0, 'L', 0},
        {"embedded clear-signed", Message(Leaf("message/rfc822", Message(Leaf("text/plain", kClearSigned)))),
         "0101", 1, 'L', 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailMessagePtr message = Build(c.message, 0);
        ASSERT_TRUE(message);
        QELMailPart* top = QELMailPeekMessageTopPart(message.get());
        std::string secured;
        for (u8 anyPart : {0, 1}) {
            for (u8 acceptSigned : {0, 1}) {
                u8 flag = 9;
                ASSERT_EQ(QELMailIsPartSecured(top, acceptSigned, anyPart, &flag), 0);
                secured += static_cast<char>('0' + flag);
                if (!anyPart) {
                    u8 whole = 9;
                    ASSERT_EQ(QELMailIsMessageSecured(message.get(), acceptSigned, &whole), 0);
                    EXPECT_EQ(whole, flag);
                }
            }
        }
        EXPECT_EQ(secured, c.secured);
        u8 isSigned = 9;
        ASSERT_EQ(QELMailIsMessageSigned(context_, message.get(), 0, &isSigned), 0);
        EXPECT_EQ(isSigned, c.isSigned);
        QELMailSecurityFormat format = 0;
        ASSERT_EQ(QELMailGetPartSecurityFormat(top, &format), 0);
        EXPECT_EQ(format, c.format) << static_cast<char>(format);
        // The format found is the first of E, S, M, L the part is secured with.
        bool before = true;
        for (u32 with : {u32{'E'}, u32{'S'}, u32{'M'}, u32{'L'}, u32{99}}) {
            u8 flag = 9;
            ASSERT_EQ(QELMailIsPartSecuredWith(top, with, &flag), 0);
            if (with == c.format)
                before = false;
            if (before || with == c.format || with == 99) {
                EXPECT_EQ(flag, with == c.format ? 1 : 0) << static_cast<char>(with);
            }
        }
        u8 smime = 9;
        ASSERT_EQ(QELMailIsMessageSecuredSMIME(message.get(), 1, &smime), 0);
        EXPECT_EQ(smime, c.smime);
        EXPECT_EQ(Written(message.get()), c.message) << "the tests change nothing";
    }
}

TEST_F(SecuredPartsTest, LeavesOfAMixedMessage)
{
    const std::string text =
        Message(Multi("mixed", {kPDF, Leaf("application/pgp-signature", "sig", "report.pdf.sig"),
                                Leaf("application/pgp-signature", "later", "Report.PDF.sig"),
                                Leaf("application/pdf", "x", "other.pdf"), Leaf("text/plain", "x")}));
    MailMessagePtr message = Build(text, 0);
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    QELMailPart* signature = nullptr;
    ASSERT_EQ(QELMailFindDetachedSignatureForPart(QELMailPeekPartMultipartSubPart(top, 0), &signature), 0);
    EXPECT_EQ(signature, QELMailPeekPartMultipartSubPart(top, 2)) << "the last one that matches";
    for (u32 index : {3u, 4u}) {
        ASSERT_EQ(QELMailFindDetachedSignatureForPart(QELMailPeekPartMultipartSubPart(top, index), &signature), 0);
        EXPECT_EQ(signature, nullptr);
    }
    u8 isSigned = 9;
    ASSERT_EQ(QELMailIsPartSigned(context_, QELMailPeekPartMultipartSubPart(top, 0), 0, &isSigned), 0);
    EXPECT_EQ(isSigned, 1);
    ASSERT_EQ(QELMailIsPartSigned(context_, QELMailPeekPartMultipartSubPart(top, 3), 0, &isSigned), 0);
    EXPECT_EQ(isSigned, 0);
    // Detached from the message, a part looks only below itself.
    QELMailPart* pdf = QELMailPeekPartMultipartSubPart(top, 0);
    QELMailRemovePart(pdf);
    ASSERT_EQ(QELMailFindDetachedSignatureForPart(pdf, &signature), 0);
    EXPECT_EQ(signature, nullptr);
    QELMailFreePart(pdf);
}

// Many attachments, each with its signature file: the names are indexed
// once per run instead of walking the message once per attachment.
TEST_F(SecuredPartsTest, ManySignedAttachments)
{
    std::vector<std::string> children;
    for (int i = 0; i < 5000; ++i) {
        children.push_back(Leaf("application/pdf", "x", "f" + std::to_string(i) + ".pdf"));
        children.push_back(Leaf("application/pgp-signature", "s", "f" + std::to_string(i) + ".pdf.sig"));
    }
    MailMessagePtr message = Build(Message(Multi("mixed", children)), 1);
    u8 secured = 0;
    ASSERT_EQ(QELMailIsMessageSecured(message.get(), 1, &secured), 0);
    EXPECT_EQ(secured, 1);
}

TEST_F(SecuredPartsTest, QELEMLBuffer)
{
    struct Case {
        const char* text;
        u8 eml;
    } cases[] = {
        {"-----BEGIN PGP MESSAGE-----\r\nContent: QEL-EML\r\n\r\nx\r\n", 1},
        {"-----BEGIN PGP MESSAGE-----\n\rVersion: 1\n\rContent: QEL-EML\n\r", 1},
        {"junk\n-----BEGIN PGP MESSAGE-----\nContent: QEL-EML\n", 1},
        {"-----BEGIN PGP MESSAGE-----\rContent: QEL-EML", 1},
        {"-----BEGIN PGP MESSAGE-----\r\nCONTENT: qel-eml\r\n", 1},
        {"-----BEGIN PGP MESSAGE-----\r\n\r\nContent: QEL-EML\r\n", 0},
        {"-----BEGIN PGP MESSAGE-----\r\rContent: QEL-EML\r", 0},   // two line breaks: a blank line
        {"-----BEGIN PGP MESSAGE-----\n\nContent: QEL-EML\n", 0},
        {"-----BEGIN PGP MESSAGE-----\r\n-----END PGP MESSAGE-----\r\nContent: QEL-EML\r\n", 0},
        {"-----begin pgp message-----\r\nContent: QEL-EML\r\n", 0},
        {"Content: QEL-EML\r\n", 0},
        {"-----BEGIN PGP MESSAGE----- \r\nContent: QEL-EML\r\n", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        u8 eml = 9;
        ASSERT_EQ(QELMailIsBufferQELEML(reinterpret_cast<const u8*>(c.text), static_cast<u32>(strlen(c.text)), &eml),
                  0);
        EXPECT_EQ(eml, c.eml) << c.text;
    }
    u8 eml = 9;
    EXPECT_EQ(QELMailIsBufferQELEML(nullptr, 0, &eml), 0);
    EXPECT_EQ(QELMailIsBufferQELEML(nullptr, 1, &eml), kQELError_BadParameters);
    EXPECT_EQ(QELMailIsBufferQELEML(reinterpret_cast<const u8*>("x"), 1, nullptr), kQELError_BadParameters);
}

TEST_F(SecuredPartsTest, ArgumentErrors)
{
    MailMessagePtr message = Build(Message(kPlain));
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    u8 flag = 9;
    EXPECT_EQ(QELMailIsPartSecured(nullptr, 1, 1, &flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(QELMailIsPartSecured(top, 1, 1, nullptr), kQELError_BadParameters);
    flag = 9;
    EXPECT_EQ(QELMailIsMessageSecured(nullptr, 1, &flag), kQELError_BadParameters);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(QELMailIsMessageSecuredSMIME(nullptr, 1, &flag), kQELError_BadParameters);
    EXPECT_EQ(QELMailMultipartIsSMIMEOrQELMIMESecured(nullptr, 1, &flag), kQELError_BadParameters);
    EXPECT_EQ(QELMailMultipartIsSMIMESecured(top, 1, nullptr), kQELError_BadParameters);
    EXPECT_EQ(QELMailIsPartSecuredWith(nullptr, 'L', &flag), kQELError_BadParameters);
    EXPECT_EQ(QELMailGetPartSecurityFormat(top, nullptr), kQELError_BadParameters);
    QELMailSecurityFormat format = 0;
    EXPECT_EQ(QELMailGetPartSecurityFormat(nullptr, &format), kQELError_BadParameters);
    EXPECT_EQ(format, 99u);
    EXPECT_EQ(QELMailIsPartSigned(context_, top, 0, nullptr), kQELError_BadParameters);
    EXPECT_EQ(QELMailIsMessageSigned(context_, nullptr, 0, &flag), kQELError_BadParameters);
    EXPECT_EQ(QELMailIsPartQELEMLSecured(top, nullptr), kQELError_BadParameters);
    EXPECT_EQ(QELMailFindDetachedSignatureForPart(top, nullptr), kQELError_BadParameters);
    // A part of no known kind.
    const u32 kind = top->kind;
    top->kind = 'X';
    EXPECT_EQ(QELMailIsPartSecured(top, 0, 0, &flag), kQELError_BadParameters);
    EXPECT_EQ(QELMailIsPartSecuredWith(top, 'L', &flag), kQELError_BadParameters);
    EXPECT_EQ(QELMailIsPartSigned(context_, top, 0, &flag), kQELError_BadParameters);
    top->kind = kind;
    // A binary leaf needs the crypto layer's context.
    MailMessagePtr binary = Build(Message(kPDF));
    EXPECT_EQ(QELMailIsMessageSigned(nullptr, binary.get(), 0, &flag), kQELError_BadParameters);
}

struct AllTests {
    QELContext* context;
};

// Every test on one part, and on the top part of an embedded message.
QELError sAllTestsProc(QELMailPart* part, void* user)
{
    QELContext* context = static_cast<AllTests*>(user)->context;
    u8 flag = 0;
    for (u8 acceptSigned : {0, 1}) {
        for (u8 anyPart : {0, 1})
            EXPECT_EQ(QELMailIsPartSecured(part, acceptSigned, anyPart, &flag), 0);
        if (part->kind == kQELMailPartMultipart) {
            EXPECT_EQ(QELMailMultipartIsSMIMEOrQELMIMESecured(part, acceptSigned, &flag), 0);
            EXPECT_EQ(QELMailMultipartIsSMIMESecured(part, acceptSigned, &flag), 0);
        }
    }
    QELMailSecurityFormat format = 0;
    EXPECT_EQ(QELMailGetPartSecurityFormat(part, &format), 0);
    EXPECT_EQ(QELMailIsPartSecuredWith(part, 99, &flag), 0);
    EXPECT_EQ(QELMailIsPartSigned(context, part, 0, &flag), 0);
    EXPECT_EQ(QELMailIsPartQELEMLSecured(part, &flag), 0);
    QELMailPart* signature = nullptr;
    EXPECT_EQ(QELMailFindDetachedSignatureForPart(part, &signature), 0);
    (void)sIsExchangePluginModifiedMultipartEncrypted(part);
    if (part->kind == kQELMailPartEmbedded && part->embedded.message && part->embedded.message->topPart)
        return QELMailIterateParts(part->embedded.message->topPart.get(), sAllTestsProc, user, 100);
    return 0;
}

// The tests build decoded-body caches at most: every corpus message is
// written back byte for byte.
TEST_F(SecuredPartsTest, CorpusMessagesStayUnchanged)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(QEL_TEST_DATA_DIR) / "mime")) {
        if (entry.path().extension() != ".eml")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string text = CorpusText(entry.path().filename().string());
        QELMailMessage* built = nullptr;
        if (QELMailNewMessageFromData(context_, reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size()),
                                      nullptr, 0, &built) != 0)
            continue;  // one the tree refuses (a multipart without boundary)
        MailMessagePtr message(built);
        AllTests state{context_};
        EXPECT_EQ(QELMailIterateParts(QELMailPeekMessageTopPart(message.get()), sAllTestsProc, &state, 100), 0);
        u8 flag = 0;
        EXPECT_EQ(QELMailIsMessageSecuredSMIME(message.get(), 1, &flag), 0);
        EXPECT_EQ(Written(message.get()), text);
        ++count;
    }
    EXPECT_GT(count, 20);
}

} // namespace
