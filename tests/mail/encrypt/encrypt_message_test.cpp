// The encrypt-and-sign driver over whole messages: what is built for each
// format, key set and signing key, pre-processing of secured content, the
// library's headers, and failures that must leave nothing unsecured.
#include "mail/encrypt/encrypt_fixture.h"
#include "mail/encrypt/part_encoders.h"

#include "QELerrors.h"
#include "mail/annotate/part_annotation.h"
#include "mail/edit/tree_edits.h"
#include "mail/process_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace encrypttest {
namespace {

constexpr const char* kPlain = "From: alice@example.com\r\n"
                               "To: bob@example.com\r\n"
                               "Subject: plans\r\n"
                               "X-QEL-Tesserand-Decrypted: yes\r\n"
                               "MIME-Version: 1.0\r\n"
                               "Content-Type: text/plain; charset=us-ascii\r\n"
                               "\r\n"
                               "Meet at noon.\r\n";

constexpr const char* kArmored = "-----BEGIN PGP MESSAGE-----\r\n"
                                 "\r\n"
                                 "hF4DAAAAAAAAAAASAQdA\r\n"
                                 "=abcd\r\n"
                                 "-----END PGP MESSAGE-----\r\n";

std::string sMessage(const std::string& headers, const std::string& body)
{
    return "From: alice@example.com\r\nTo: bob@example.com\r\nSubject: t\r\nMIME-Version: 1.0\r\n" + headers +
           "\r\n" + body;
}

class EncryptMessageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QELNewContext(kQELAPIVersion, &context_), 0);
        keys_ = std::make_unique<EncryptKeys>(context_);
    }
    void TearDown() override
    {
        keys_.reset();
        QELFreeContext(context_);
    }

    QELMailEncryptAndSignOptions Options(u32 format, QELKeySet* keySet, QELKeyDBObj* signingKey)
    {
        QELMailEncryptAndSignOptions options{};
        options.encodeFormat = format;
        options.keySet = keySet;
        options.signingKey = signingKey;
        options.deleteDecryptedMarker = 1;
        return options;
    }

    QELContext* context_ = nullptr;
    std::unique_ptr<EncryptKeys> keys_;
};

enum class KeySetKind { None, Empty, One, Two };

const char* sName(KeySetKind kind)
{
    switch (kind) {
    case KeySetKind::None: return "no key set";
    case KeySetKind::Empty: return "empty key set";
    case KeySetKind::One: return "one key";
    default: return "two keys";
    }
}

// Every combination of key set and signing key, for both formats: the
// structure built, the headers, the result flags and what decrypts.
TEST_F(EncryptMessageTest, EachFormatKeySetAndSignerBuildsItsStructure)
{
    for (const u32 format : {u32{'M'}, u32{'S'}}) {
        const bool openPGP = format == 'M';
        QELKeyDBObj* first = openPGP ? keys_->alice : keys_->aliceRSA;
        QELKeyDBObj* second = openPGP ? keys_->bob : keys_->aliceEC;
        QELKeyDB* secrets = QELPeekKeyDBObjKeyDB(first);
        for (const KeySetKind kind : {KeySetKind::None, KeySetKind::Empty, KeySetKind::One, KeySetKind::Two}) {
            for (const bool sign : {false, true}) {
                SCOPED_TRACE(std::string(openPGP ? "M, " : "S, ") + sName(kind) + (sign ? ", signing" : ""));
                QELKeySet* set = nullptr;
                if (kind == KeySetKind::Empty)
                    set = keys_->Set({}, first);
                else if (kind == KeySetKind::One)
                    set = keys_->Set({first});
                else if (kind == KeySetKind::Two)
                    set = keys_->Set({first, second});
                const bool encrypt = kind == KeySetKind::One || kind == KeySetKind::Two;
                const Secured out = Secure(context_, kPlain, Options(format, set, sign ? first : nullptr));
                ASSERT_EQ(out.error, 0);
                EXPECT_EQ(out.result.error, 0);
                EXPECT_EQ(out.output.find("X-QEL-Tesserand-Decrypted"), std::string::npos);
                if (!encrypt && !sign) {
                    EXPECT_EQ(out.result.changed, 0);
                    EXPECT_NE(out.output.find("Content-Type: text/plain; charset=us-ascii\r\n\r\nMeet at noon.\r\n"),
                              std::string::npos);
                    EXPECT_EQ(out.output.find("X-QEL-Encoding-Version"), std::string::npos);
                    continue;
                }
                EXPECT_EQ(out.result.changed, 1);
                EXPECT_EQ(out.result.encrypted, encrypt);
                EXPECT_EQ(out.result.isSigned, sign);
                MessagePtr parsed = Parse(context_, out.output);
                ASSERT_TRUE(parsed);
                QELMailPart* top = QELMailPeekMessageTopPart(parsed.get());
                EXPECT_EQ(HeaderValue(parsed.get(), "X-QEL-Encoding-Version"), "2.0.2");
                EXPECT_EQ(HeaderValue(parsed.get(), "X-QEL-Encoding-Format"), openPGP ? "MIME" : "");
                EXPECT_EQ(HeaderValue(parsed.get(), "Subject"), "plans");
                if (openPGP && !encrypt) {
                    EXPECT_EQ(TypeOf(top), "multipart/signed");
                    EXPECT_EQ(Parameter(top, "protocol"), "application/pgp-signature");
                    EXPECT_EQ(Parameter(top, "micalg"), "pgp-sha256");
                    ASSERT_EQ(QELMailGetPartMultipartCount(top), 2u);
                    QELMailPart* signature = QELMailPeekPartMultipartSubPart(top, 1);
                    EXPECT_EQ(TypeOf(signature), "application/pgp-signature");
                    EXPECT_EQ(FileName(signature), "QEL.sig");
                    EXPECT_EQ(DecodedBody(signature).rfind("-----BEGIN PGP SIGNATURE-----\r\n", 0), 0u);
                    EXPECT_EQ(DecodedBody(QELMailPeekPartMultipartSubPart(top, 0)), "Meet at noon.\r\n");
                } else if (openPGP) {
                    EXPECT_EQ(TypeOf(top), "multipart/encrypted");
                    EXPECT_EQ(Parameter(top, "protocol"), "application/pgp-encrypted");
                    ASSERT_EQ(QELMailGetPartMultipartCount(top), 2u);
                    QELMailPart* version = QELMailPeekPartMultipartSubPart(top, 0);
                    QELMailPart* data = QELMailPeekPartMultipartSubPart(top, 1);
                    EXPECT_EQ(FileName(version), "Version.txt");
                    EXPECT_EQ(TypeOf(version), "application/pgp-encrypted");
                    EXPECT_EQ(DecodedBody(version), "Version: 1\r\n");
                    EXPECT_EQ(FileName(data), "Message.qel");
                    EXPECT_EQ(TypeOf(data), "application/octet-stream");
                    QELError error = 0;
                    const std::string plain = Decrypt(context_, DecodedBody(data), secrets, 1, &error);
                    EXPECT_EQ(error, 0);
                    EXPECT_NE(plain.find("Content-Type: text/plain; charset=us-ascii\r\n"), std::string::npos);
                    EXPECT_NE(plain.find("\r\n\r\nMeet at noon.\r\n"), std::string::npos);
                    EXPECT_EQ(out.output.find("QEL.sig"), std::string::npos);
                } else if (!encrypt) {
                    EXPECT_EQ(TypeOf(top), "multipart/signed");
                    EXPECT_EQ(Parameter(top, "protocol"), "application/x-pkcs7-signature");
                    EXPECT_EQ(Parameter(top, "micalg"), "sha-256");
                    ASSERT_EQ(QELMailGetPartMultipartCount(top), 2u);
                    QELMailPart* signature = QELMailPeekPartMultipartSubPart(top, 1);
                    EXPECT_EQ(TypeOf(signature), "application/x-pkcs7-signature");
                    EXPECT_EQ(FileName(signature), "SMIME.p7s");
                    EXPECT_FALSE(DecodedBody(signature).empty());
                } else {
                    EXPECT_EQ(TypeOf(top), "application/pkcs7-mime");
                    EXPECT_EQ(Parameter(top, "smime-type"), "enveloped-data");
                    EXPECT_EQ(FileName(top), "Message.p7m");
                    QELError error = 0;
                    const std::string plain = Decrypt(context_, DecodedBody(top), secrets, 12000, &error);
                    EXPECT_EQ(error, 0);
                    // Signed first, then enveloped whole.
                    EXPECT_EQ(plain.find("multipart/signed") != std::string::npos, sign);
                    EXPECT_EQ(plain.find("SMIME.p7s") != std::string::npos, sign);
                    EXPECT_NE(plain.find("Meet at noon.\r\n"), std::string::npos);
                }
            }
        }
    }
}

// Content shorter than 33 bytes is padded with CRLF pairs before it is
// enveloped; the bytes that decrypt show it.
TEST_F(EncryptMessageTest, ShortSMIMEContentIsPaddedToThirtyThreeOrThirtyFourBytes)
{
    struct Case {
        const char* body;  // top part without headers: CRLF and the body
        size_t length;
    } cases[] = {{"12345678", 34}, {"12345678901234567890123456789", 33}, {"1234567890123456789012345678901", 33}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string message = std::string("Subject: s\r\n\r\n") + c.body;
        const Secured out = Secure(context_, message, Options('S', keys_->Set({keys_->aliceRSA}), nullptr));
        ASSERT_EQ(out.error, 0);
        MessagePtr parsed = Parse(context_, out.output);
        QELError error = 0;
        const std::string plain = Decrypt(context_, DecodedBody(QELMailPeekMessageTopPart(parsed.get())),
                                          QELPeekKeyDBObjKeyDB(keys_->aliceRSA), 12000, &error);
        ASSERT_EQ(error, 0);
        EXPECT_EQ(plain.size(), std::max<size_t>(c.length, std::strlen(c.body) + 2));
        const std::string entity = std::string("\r\n") + c.body;
        EXPECT_EQ(plain.substr(0, entity.size()), entity);
        EXPECT_EQ(plain.find_first_not_of("\r\n", entity.size()), std::string::npos);
    }
}

// Already secured content: left alone with skipIfSecured, unless
// pre-processing pruned an alternative; then the rest is secured whole.
TEST_F(EncryptMessageTest, SecuredContentIsSkippedButPrunedAlternativesAreSecured)
{
    const std::string alternative =
        sMessage("Content-Type: multipart/alternative; boundary=b\r\n",
                 "--b\r\nContent-Type: text/plain\r\n\r\nthe plain secret\r\n"
                 "--b\r\nContent-Type: text/plain\r\n\r\n" +
                     std::string(kArmored) + "--b--\r\n");
    const std::string armored = sMessage("Content-Type: text/plain\r\n", kArmored);
    const std::string withCompanion =
        sMessage("Content-Type: multipart/mixed; boundary=b\r\n",
                 "--b\r\nContent-Type: text/plain\r\n\r\n" + std::string(kArmored) +
                     "--b\r\nContent-Type: application/ms-tnef; name=winmail.dat\r\n"
                     "Content-Disposition: attachment; filename=winmail.dat\r\n\r\nTNEF\r\n--b--\r\n");
    const std::string withAttachment =
        sMessage("Content-Type: multipart/mixed; boundary=b\r\n",
                 "--b\r\nContent-Type: text/plain\r\n\r\n" + std::string(kArmored) +
                     "--b\r\nContent-Type: application/octet-stream; name=a.bin\r\n"
                     "Content-Disposition: attachment; filename=a.bin\r\n\r\nDATA\r\n--b--\r\n");
    struct Case {
        const char* what;
        const std::string& message;
        u8 changed;
    } cases[] = {{"armored text", armored, 0},
                 {"winmail.dat beside secured text", withCompanion, 0},
                 {"plain attachment beside secured text", withAttachment, 1},
                 {"plain alternative of secured text", alternative, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QELMailEncryptAndSignOptions options = Options('M', keys_->Set({keys_->alice}), nullptr);
        options.skipIfSecured = 1;
        const Secured out = Secure(context_, c.message, options);
        ASSERT_EQ(out.error, 0);
        EXPECT_EQ(out.result.changed, c.changed);
        EXPECT_EQ(out.output.find("the plain secret"), std::string::npos);
        if (!c.changed)
            continue;
        MessagePtr parsed = Parse(context_, out.output);
        QELMailPart* data = QELMailPeekPartMultipartSubPart(QELMailPeekMessageTopPart(parsed.get()), 1);
        QELError error = 0;
        const std::string plain = Decrypt(context_, DecodedBody(data), QELPeekKeyDBObjKeyDB(keys_->alice), 1, &error);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(plain.find("the plain secret"), std::string::npos);
        EXPECT_NE(plain.find("-----BEGIN PGP MESSAGE-----"), std::string::npos);
        if (&c.message == &alternative) {
            // The alternative collapsed to its secured member.
            EXPECT_EQ(plain.find("multipart/alternative"), std::string::npos);
        }
    }
}

// Partitioned: content that already holds secured parts is secured whole
// as OpenPGP/MIME; anything else part by part.
TEST_F(EncryptMessageTest, PartitionedFallsBackToOpenPGPMIMEForSecuredContent)
{
    const std::string mixed =
        sMessage("Content-Type: multipart/mixed; boundary=b\r\n",
                 "--b\r\nContent-Type: text/plain\r\n\r\n" + std::string(kArmored) +
                     "--b\r\nContent-Type: application/octet-stream; name=a.bin\r\n"
                     "Content-Disposition: attachment; filename=a.bin\r\n\r\nDATA\r\n--b--\r\n");
    QELMailEncryptAndSignOptions options = Options('L', keys_->Set({keys_->alice}), nullptr);
    options.skipIfSecured = 1;
    Secured out = Secure(context_, mixed, options);
    ASSERT_EQ(out.error, 0);
    EXPECT_EQ(out.result.changed, 1);
    MessagePtr parsed = Parse(context_, out.output);
    EXPECT_EQ(HeaderValue(parsed.get(), "X-QEL-Encoding-Format"), "MIME");
    EXPECT_EQ(TypeOf(QELMailPeekMessageTopPart(parsed.get())), "multipart/encrypted");

    out = Secure(context_, kPlain, options);
    ASSERT_EQ(out.error, 0);
    EXPECT_EQ(out.result.changed, 1);
    parsed = Parse(context_, out.output);
    EXPECT_EQ(HeaderValue(parsed.get(), "X-QEL-Encoding-Format"), "Partitioned");
    EXPECT_EQ(TypeOf(QELMailPeekMessageTopPart(parsed.get())), "text/plain");
}

// The message's TNEF correlator travels inside the secured body.
TEST_F(EncryptMessageTest, TNEFCorrelatorIsCopiedIntoTheSecuredBody)
{
    const std::string message = sMessage("X-MS-TNEF-Correlator: <00000000ABCD@example.com>\r\n"
                                         "Content-Type: text/plain\r\n",
                                         "hello\r\n");
    Secured out = Secure(context_, message, Options('M', keys_->Set({keys_->alice}), nullptr));
    ASSERT_EQ(out.error, 0);
    MessagePtr parsed = Parse(context_, out.output);
    QELMailPart* data = QELMailPeekPartMultipartSubPart(QELMailPeekMessageTopPart(parsed.get()), 1);
    QELError error = 0;
    const std::string plain = Decrypt(context_, DecodedBody(data), QELPeekKeyDBObjKeyDB(keys_->alice), 1, &error);
    EXPECT_NE(plain.find("X-MS-TNEF-Correlator: <00000000ABCD@example.com>\r\n"), std::string::npos);

    out = Secure(context_, message, Options('S', nullptr, keys_->aliceRSA));
    ASSERT_EQ(out.error, 0);
    parsed = Parse(context_, out.output);
    const std::string first = PartBytes(QELMailPeekPartMultipartSubPart(QELMailPeekMessageTopPart(parsed.get()), 0));
    EXPECT_NE(first.find("X-MS-TNEF-Correlator: <00000000ABCD@example.com>\r\n"), std::string::npos);
}

// No silent downgrade: a failing encode returns its code and leaves the
// message as it was before that pass.
TEST_F(EncryptMessageTest, FailingEncodesLeaveTheMessageAsBeforeThePass)
{
    const std::string input = std::string(kPlain).replace(std::string(kPlain).find("X-QEL-Tesserand-Decrypted"),
                                                          std::strlen("X-QEL-Tesserand-Decrypted: yes\r\n"), "");
    struct Case {
        const char* what;
        u32 format;
        QELKeySet* set;
        QELKeyDBObj* signer;
        QELError error;
        const char* topType;  // after the failure
    } cases[] = {
        {"revoked OpenPGP recipient", 'M', keys_->Set({keys_->erin}), nullptr, kQELError_KeyUnusable, "text/plain"},
        {"locked signing key", 'M', nullptr, keys_->carol, kQELError_BadPassphrase, "text/plain"},
        {"OpenPGP key in an S/MIME set", 'S', keys_->Set({keys_->alice}), nullptr, kQELError_KeyUnusable,
         "text/plain"},
        // The signature pass stays; the call fails, so nothing is sent.
        {"expired certificate after signing", 'S', keys_->Set({keys_->expired}), keys_->aliceRSA,
         kQELError_KeyUnusable, "multipart/signed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Secured out = Secure(context_, input, Options(c.format, c.set, c.signer));
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(out.result.error, c.error);
        EXPECT_EQ(out.result.changed, 0);
        MessagePtr parsed = Parse(context_, out.output);
        EXPECT_EQ(TypeOf(QELMailPeekMessageTopPart(parsed.get())), c.topType);
        if (std::string(c.topType) == "text/plain") {
            EXPECT_EQ(out.output, input);
        }
        EXPECT_EQ(out.output.find("X-QEL-Encoding"), std::string::npos);
    }
    // The passphrase in the extra encode options unlocks carol's key.
    QELOptionList* extra = nullptr;
    ASSERT_EQ(QELBuildOptionList(&extra, QELOPassphraseBuffer(kCarolPassphrase, std::strlen(kCarolPassphrase)),
                                 QELOLastOption),
              0);
    QELMailEncryptAndSignOptions options = Options('M', nullptr, keys_->carol);
    options.options = extra;
    const Secured out = Secure(context_, input, options);
    EXPECT_EQ(out.error, 0);
    EXPECT_EQ(out.result.isSigned, 1);
    QELFreeOptionList(extra);
}

// The pipeline fails such a message with its critical text and sends
// nothing.
TEST_F(EncryptMessageTest, ThePipelineSendsNothingWhenSecuringFails)
{
    struct Case {
        const char* what;
        u32 format;
        QELKeySet* set;
        QELKeyDBObj* signer;
        QELError error;
        const char* message = kPlain;
    } cases[] = {
        {"revoked recipient", 'M', keys_->Set({keys_->erin}), nullptr, kQELError_KeyUnusable},
        {"locked signing key", 'M', nullptr, keys_->carol, kQELError_BadPassphrase},
        {"expired certificate", 'S', keys_->Set({keys_->expired}), keys_->aliceRSA, kQELError_KeyUnusable},
        {"partitioned, charset no token", 'L', keys_->Set({keys_->alice}), nullptr, kQELError_BadParameters,
         "From: a@example.com\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"a b\"\r\n\r\nhi\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qeltest::PipelineInput input;
        input.message = c.message;
        input.encodeFormat = c.format;
        input.encryptKeySet = c.set;
        input.signingKey = c.signer;
        const qeltest::PipelineOutcome outcome = qeltest::MailLibraryPipeline().Run(context_, input);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.output, "");
        const std::vector<std::string> lines = outcome.LogLines();
        const std::string expected = "2:error " + std::to_string(c.error) + " encrypting and/or signing message";
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << ::testing::PrintToString(lines);
    }
}

TEST_F(EncryptMessageTest, BadArgumentsAndUnknownFormatsAreRefused)
{
    MessagePtr message = Parse(context_, kPlain);
    QELMailEncryptAndSignOptions options = Options('M', nullptr, keys_->alice);
    QELMailEncryptAndSignResult result{};
    EXPECT_EQ(QELMailEncryptAndSignMessage(context_, nullptr, &options, &result), kQELError_BadParameters);
    EXPECT_EQ(QELMailEncryptAndSignMessage(context_, message.get(), nullptr, &result), kQELError_BadParameters);
    EXPECT_EQ(QELMailEncryptAndSignMessage(context_, message.get(), &options, nullptr), kQELError_BadParameters);

    // An unknown format fails only when there is something to do.
    options.encodeFormat = 'X';
    result.changed = 1;
    EXPECT_EQ(QELMailEncryptAndSignMessage(context_, message.get(), &options, &result), kQELError_BadParameters);
    EXPECT_EQ(result.error, kQELError_BadParameters);
    EXPECT_EQ(result.changed, 0);
    options.signingKey = nullptr;
    options.keySet = keys_->Set({}, keys_->alice);
    EXPECT_EQ(QELMailEncryptAndSignMessage(context_, message.get(), &options, &result), 0);

    QELMailPart* missing = nullptr;
    EXPECT_EQ(QELMailEncryptAndSignPartQELMIME(context_, nullptr, keys_->alice, nullptr, nullptr, &missing),
              kQELError_BadParameters);
    EXPECT_EQ(QELMailEncryptAndSignPartSMIME(context_, nullptr, keys_->aliceRSA, nullptr, nullptr, nullptr, nullptr),
              kQELError_BadParameters);
}

// A message whose every part is doomed still leaves with content.
TEST_F(EncryptMessageTest, AMessageLeftWithoutPartsGetsAnEmptyTextPart)
{
    MessagePtr message = Parse(context_, kPlain);
    ASSERT_EQ(QELMailDoomPart(QELMailPeekMessageTopPart(message.get()), 1), 0);
    QELMailEncryptAndSignOptions options = Options('M', nullptr, nullptr);
    QELMailEncryptAndSignResult result{};
    ASSERT_EQ(QELMailEncryptAndSignMessage(context_, message.get(), &options, &result), 0);
    QELMailPart* top = QELMailPeekMessageTopPart(message.get());
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(PartBytes(top), "Content-Type: text/plain\r\n\r\n\r\n");
    const QELMailAnnotation* annotation = QELMailPeekPartAnnotation(top, 0);
    ASSERT_NE(annotation, nullptr);
    EXPECT_EQ(annotation->securityFormat, kQELMailSecurityFormat_None);
}

} // namespace
} // namespace encrypttest
