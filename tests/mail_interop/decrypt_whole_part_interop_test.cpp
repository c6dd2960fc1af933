// Protected mail made by gpg and the openssl command decrypts and verifies
// back into the entity that was sent:
// OpenPGP/MIME signed and encrypted, S/MIME detached, opaque, enveloped
// and authenticated-enveloped, files signed as ".p7m", an unknown signer
// and a legacy cipher.
#include "mail/encrypt/encrypt_fixture.h"
#include "mail/decrypt/decrypt_message.h"
#include "mail_interop/mail_peers.h"
#include "support/external_tool.h"

#include "mail/annotate/part_annotation.h"
#include "mail/tree/mail_annotation.h"
#include "mail/tree/mail_headers.h"
#include "mail/walk/part_predicates.h"

#include <gtest/gtest.h>

#include <strings.h>

namespace {

using encrypttest::DecodedBody;
using encrypttest::EncryptKeys;
using encrypttest::FileName;
using encrypttest::ReadFixture;
using encrypttest::TypeOf;

constexpr char kText[] = "Meet at noon.\r\n";
// The text as its leaf holds it: the last line break belongs to the delimiter.
constexpr char kTextBody[] = "Meet at noon.";
constexpr char kHeaders[] = "From: alice@example.com\r\nTo: bob@example.com\r\nSubject: plans\r\n";

std::string sPDF()
{
    std::string pdf = "%PDF-1.4\n";
    for (int i = 0; i < 300; ++i)
        pdf += static_cast<char>((i * 7) & 0xFF);
    return pdf + "\n%%EOF\n";
}

// Text and a PDF, the PDF in base64 made by the test's own openssl.
std::string sEntity(mailpeers::PeerHome& home)
{
    home.Write("report.pdf", sPDF());
    std::string base64;
    EXPECT_EQ(home.Shell("openssl base64 -in report.pdf", base64), 0);
    std::string crlf;
    for (const char c : base64)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return std::string("Content-Type: multipart/mixed; boundary=\"inner\"\r\n\r\n"
                       "--inner\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n") +
           kText +
           "--inner\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           crlf + "--inner--\r\n";
}

std::string sToCRLF(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

void sLeaves(QELMailPart* part, std::vector<QELMailPart*>& out)
{
    if (QELMailIsPartMultipart(part)) {
        for (u32 i = 0; i < QELMailGetPartMultipartCount(part); ++i)
            sLeaves(QELMailPeekPartMultipartSubPart(part, i), out);
    } else {
        out.push_back(part);
    }
}

class WholePartDecryptInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS("gpg", "gpgconf", "openssl");
        ASSERT_EQ(QELNewContext(kQELAPIVersion, &context_), 0);
        keys_ = std::make_unique<EncryptKeys>(context_);
        ASSERT_TRUE(home_.Usable());
        std::string out;
        ASSERT_EQ(home_.Run("--import", ReadFixture("openpgp/alice.sec.asc"), out), 0);
        for (const char* name : {"smime/ca.pem", "smime/alice_rsa.pem", "smime/alice_rsa.key", "smime/bob.pem",
                                 "smime/bob.key", "smime/legacy_rc2.p7m"})
            home_.CopyFixture(name);
        entity_ = sEntity(home_);
        home_.Write("entity", entity_);
    }
    void TearDown() override
    {
        keys_.reset();
        if (context_)
            QELFreeContext(context_);
    }

    std::string Shell(const std::string& command)
    {
        std::string out;
        EXPECT_EQ(home_.Shell(command, out), 0) << command;
        return out;
    }

    // The message decrypted and verified in its tree, whose parts keep the
    // results.
    encrypttest::MessagePtr Run(const std::string& message, bool openPGP,
                                QELMailDecryptAndVerifyResult* seen = nullptr)
    {
        encrypttest::MessagePtr parsed = encrypttest::Parse(context_, message);
        EXPECT_TRUE(parsed);
        if (!parsed)
            return parsed;
        QELMailDecryptAndVerifyOptions options{};
        options.keyDB = QELPeekKeyDBObjKeyDB(openPGP ? keys_->alice : keys_->aliceRSA);
        options.skipSpoofDetection = 1;
        QELMailDecryptAndVerifyResult result{};
        EXPECT_EQ(QELMailDecryptAndVerifyMessage(context_, parsed.get(), &options, nullptr, &result), 0);
        EXPECT_TRUE(result.changed);
        EXPECT_EQ(result.deferredError, 0);
        if (seen != nullptr)
            *seen = result;
        return parsed;
    }

    // The text and the PDF came back, with what protected them.
    void ExpectEntity(QELMailMessage* message, bool encrypted, bool isSigned, bool smime)
    {
        ASSERT_NE(message, nullptr);
        std::vector<QELMailPart*> leaves;
        sLeaves(QELMailPeekMessageTopPart(message), leaves);
        ASSERT_EQ(leaves.size(), 2u) << encrypttest::PartBytes(QELMailPeekMessageTopPart(message)).substr(0, 3000);
        EXPECT_EQ(DecodedBody(leaves[0]), kTextBody);
        EXPECT_EQ(FileName(leaves[1]), "report.pdf");
        EXPECT_EQ(DecodedBody(leaves[1]), sPDF());
        for (QELMailPart* leaf : leaves) {
            const QELMailAnnotation* result = QELMailPeekPartAnnotation(leaf, 1);
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(QELMailIsAnnotationEncrypted(result), encrypted ? 1 : 0);
            EXPECT_EQ(QELMailIsAnnotationSigned(result), isSigned ? 1 : 0);
            if (isSigned) {
                EXPECT_TRUE(QELMailIsAnnotationVerified(result));
            }
        }
        if (!smime)
            return;
        QELMailHeaders* headers = QELMailPeekPartHeaders(QELMailPeekMessageTopPart(message));
        for (u32 i = 0; i < QELMailGetHeaderCount(headers); ++i) {
            const char* name = QELMailPeekHeaderName(QELMailPeekHeaderAtIndex(headers, i));
            EXPECT_TRUE(strncasecmp(name, "content-", 8) == 0 || strncasecmp(name, "x-content-", 10) == 0) << name;
        }
    }

    QELContext* context_ = nullptr;
    std::unique_ptr<EncryptKeys> keys_;
    mailpeers::PeerHome home_;
    std::string entity_;
};

TEST_F(WholePartDecryptInterop, GnuPGOpenPGPMIMEGivesBackTheEntity)
{
    const std::string gpg = "gpg --batch --yes --trust-model always -u alice@example.com ";
    const std::string signature = Shell(gpg + "--detach-sign --armor -o - entity");
    const std::string signedMessage =
        std::string(kHeaders) +
        "MIME-Version: 1.0\r\nContent-Type: multipart/signed; micalg=pgp-sha256;\r\n"
        " protocol=\"application/pgp-signature\"; boundary=\"sig\"\r\n\r\n--sig\r\n" +
        entity_ + "\r\n--sig\r\nContent-Type: application/pgp-signature; name=\"signature.asc\"\r\n\r\n" +
        sToCRLF(signature) + "\r\n--sig--\r\n";
    ExpectEntity(Run(signedMessage, true).get(), false, true, false);

    for (const bool sign : {false, true}) {
        SCOPED_TRACE(sign ? "encrypted and signed" : "encrypted");
        const std::string armored =
            Shell(gpg + "-r alice@example.com --armor --encrypt " + (sign ? "--sign " : "") + "-o - entity");
        const std::string message =
            std::string(kHeaders) +
            "MIME-Version: 1.0\r\nContent-Type: multipart/encrypted;\r\n"
            " protocol=\"application/pgp-encrypted\"; boundary=\"enc\"\r\n\r\n"
            "--enc\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n"
            "--enc\r\nContent-Type: application/octet-stream; name=\"encrypted.asc\"\r\n\r\n" +
            sToCRLF(armored) + "\r\n--enc--\r\n";
        ExpectEntity(Run(message, true).get(), true, sign, false);
    }
}

TEST_F(WholePartDecryptInterop, OpenSSLSMIMEGivesBackTheEntity)
{
    const std::string sign = "openssl smime -sign -binary -crlfeol -signer alice_rsa.pem -inkey alice_rsa.key ";
    struct Case {
        const char* name;
        std::string command;
        bool encrypted;
        bool isSigned;
    };
    const std::vector<Case> cases = {
        {"detached", sign + "-in entity", false, true},
        {"opaque", sign + "-nodetach -in entity", false, true},
        {"enveloped", "openssl smime -encrypt -binary -crlfeol -aes256 -in entity alice_rsa.pem", true, false},
        {"auth-enveloped", "openssl cms -encrypt -binary -crlfeol -aes-256-gcm -in entity alice_rsa.pem", true,
         false},
        {"signed, then enveloped",
         sign + "-nodetach -in entity -out signed.eml && "
                "openssl smime -encrypt -binary -crlfeol -aes256 -in signed.eml alice_rsa.pem",
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = std::string(kHeaders) + sToCRLF(Shell(c.command));
        ExpectEntity(Run(message, false).get(), c.encrypted, c.isSigned, true);
    }
}

// A ".p7m" file holding a MIME entity is that entity; one holding a plain
// file stays a file under its own name.
TEST_F(WholePartDecryptInterop, SignedP7MFiles)
{
    const auto attached = [&](const std::string& name, const std::string& input) {
        Shell("openssl cms -sign -nodetach -binary -outform DER -signer alice_rsa.pem -inkey alice_rsa.key -in " +
              input + " -out signed.p7m");
        const std::string base64 = sToCRLF(Shell("openssl base64 -in signed.p7m"));
        return std::string(kHeaders) +
               "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
               "--m\r\nContent-Type: text/plain\r\n\r\nAttached.\r\n"
               "--m\r\nContent-Type: application/octet-stream; name=\"" +
               name + "\"\r\nContent-Disposition: attachment; filename=\"" + name +
               "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64 + "--m--\r\n";
    };
    {
        encrypttest::MessagePtr message = Run(attached("letter.p7m", "entity"), false);
        ASSERT_TRUE(message);
        std::vector<QELMailPart*> leaves;
        sLeaves(QELMailPeekMessageTopPart(message.get()), leaves);
        ASSERT_EQ(leaves.size(), 3u);
        EXPECT_EQ(DecodedBody(leaves[1]), kTextBody);
        EXPECT_EQ(DecodedBody(leaves[2]), sPDF());
        EXPECT_TRUE(QELMailIsAnnotationSigned(QELMailPeekPartAnnotation(leaves[2], 1)));
    }
    {
        encrypttest::MessagePtr message = Run(attached("report.pdf.p7m", "report.pdf"), false);
        ASSERT_TRUE(message);
        std::vector<QELMailPart*> leaves;
        sLeaves(QELMailPeekMessageTopPart(message.get()), leaves);
        ASSERT_EQ(leaves.size(), 2u);
        EXPECT_EQ(FileName(leaves[1]), "report.pdf");
        EXPECT_EQ(TypeOf(leaves[1]), "application/octet-stream");
        EXPECT_EQ(DecodedBody(leaves[1]), sPDF());
        const QELMailAnnotation* result = QELMailPeekPartAnnotation(leaves[1], 1);
        EXPECT_TRUE(QELMailIsAnnotationSigned(result) && QELMailIsAnnotationVerified(result));
    }
}

// bob's certificate travels in the message but is not in the key database.
TEST_F(WholePartDecryptInterop, UnknownSignerIsShownAsUnknownKey)
{
    const std::string message =
        std::string(kHeaders) +
        sToCRLF(Shell("openssl smime -sign -binary -crlfeol -nodetach -signer bob.pem -inkey bob.key -in entity"));
    QELMailDecryptAndVerifyResult outcome{};
    encrypttest::MessagePtr parsed = Run(message, false, &outcome);
    ASSERT_TRUE(parsed);
    std::vector<QELMailPart*> leaves;
    sLeaves(QELMailPeekMessageTopPart(parsed.get()), leaves);
    ASSERT_EQ(leaves.size(), 2u);
    const QELMailAnnotation* result = QELMailPeekPartAnnotation(leaves[0], 1);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(QELMailIsAnnotationSigned(result));
    EXPECT_FALSE(QELMailIsAnnotationKnownKey(result));
    EXPECT_STREQ(QELMailPeekAnnotationSigUserIDNameUTF8(result), "Unknown Key");
    EXPECT_STREQ(QELMailPeekAnnotationIssuerUTF8(result), "Unknown");
    EXPECT_TRUE(outcome.isSigned);
}

TEST_F(WholePartDecryptInterop, LegacyRC2IsReportedAsCipher100)
{
    const std::string base64 = sToCRLF(Shell("openssl base64 -in legacy_rc2.p7m"));
    const std::string message = std::string(kHeaders) +
                                "MIME-Version: 1.0\r\nContent-Type: application/pkcs7-mime; "
                                "smime-type=enveloped-data; name=\"smime.p7m\"\r\n"
                                "Content-Transfer-Encoding: base64\r\n\r\n" +
                                base64;
    encrypttest::MessagePtr parsed = Run(message, false);
    ASSERT_TRUE(parsed);
    QELMailPart* top = QELMailPeekMessageTopPart(parsed.get());
    EXPECT_EQ(DecodedBody(top), "legacy content\r\n");
    EXPECT_EQ(QELMailGetAnnotationCipherAlgorithm(QELMailPeekPartAnnotation(top, 1)), 100u);
}

} // namespace

namespace {

// gpgsm's binary output sent as application/pkcs7-mime.
std::string sPKCS7Message(const std::string& base64, const char* smimeType, const char* name = "smime.p7m")
{
    return std::string(kHeaders) + "MIME-Version: 1.0\r\nContent-Type: application/pkcs7-mime; smime-type=" +
           smimeType + "; name=\"" + name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64;
}

TEST_F(WholePartDecryptInterop, GpgsmEncryptedAndSignedGiveBackTheEntity)
{
    QEL_REQUIRE_PROGRAMS("gpgsm");
    ASSERT_TRUE(home_.SetUpGpgsm());
    const std::string gpgsm = "gpgsm --batch --yes --pinentry-mode loopback --passphrase-fd 0 --disable-crl-checks "
                              "--disable-policy-checks ";
    struct Case {
        const char* name;
        std::string command;
        const char* smimeType;
        bool encrypted;
    };
    const std::vector<Case> cases = {
        {"encrypted", gpgsm + "-r alice@example.com --encrypt -o out.der entity", "enveloped-data", true},
        {"signed", gpgsm + "-u alice@example.com --sign -o out.der entity", "signed-data", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        ASSERT_EQ(home_.Shell(c.command, out, "pw\n", true), 0) << out;
        const std::string base64 = sToCRLF(Shell("openssl base64 -in out.der"));
        ExpectEntity(Run(sPKCS7Message(base64, c.smimeType), false).get(), c.encrypted, !c.encrypted, true);
    }
}

// A certificates-only ".p7c" carries no content, and a detached ".p7s"
// beside its file is not paired with it: nothing changes and no error is
// kept.
TEST_F(WholePartDecryptInterop, CertificatesOnlyAndDetachedFilesChangeNothing)
{
    Shell("openssl crl2pkcs7 -nocrl -certfile alice_rsa.pem -outform DER -out x.p7c");
    Shell("openssl smime -sign -binary -outform DER -signer alice_rsa.pem -inkey alice_rsa.key -in report.pdf "
          "-out x.p7s");
    const std::string pdf = sToCRLF(Shell("openssl base64 -in report.pdf"));
    for (const char* name : {"x.p7c", "x.p7s"}) {
        SCOPED_TRACE(name);
        const std::string base64 = sToCRLF(Shell(std::string("openssl base64 -in ") + name));
        const std::string message = std::string(kHeaders) +
                                    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
                                    "--m\r\nContent-Type: application/pdf; name=\"x\"\r\n"
                                    "Content-Transfer-Encoding: base64\r\n\r\n" +
                                    pdf + "--m\r\nContent-Type: application/octet-stream; name=\"" + name +
                                    "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64 + "--m--\r\n";
        encrypttest::MessagePtr parsed = encrypttest::Parse(context_, message);
        ASSERT_TRUE(parsed);
        QELMailDecryptAndVerifyOptions options{};
        options.keyDB = QELPeekKeyDBObjKeyDB(keys_->aliceRSA);
        options.skipSpoofDetection = 1;
        QELMailDecryptAndVerifyResult result{};
        EXPECT_EQ(QELMailDecryptAndVerifyMessage(context_, parsed.get(), &options, nullptr, &result), 0);
        EXPECT_FALSE(result.changed);
        EXPECT_EQ(result.deferredError, 0);
        QELMailPart* top = QELMailPeekMessageTopPart(parsed.get());
        ASSERT_EQ(QELMailGetPartMultipartCount(top), 2u);
        EXPECT_EQ(FileName(QELMailPeekPartMultipartSubPart(top, 1)), name);
    }
}

} // namespace
