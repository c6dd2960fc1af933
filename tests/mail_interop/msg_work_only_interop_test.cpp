// Real crypto through a MsgWorkOnly context, as a host drives it with the
// public headers alone: inline mail made by gpg is decrypted and verified,
// and what the hand-off secures is read back by gpg and the openssl command.
#include "mail/annotate/mic_keys.h"
#include "mail/encrypt/encrypt_fixture.h"
#include "mail/msg_work_only_runner.h"
#include "mail_interop/mail_peers.h"
#include "support/external_tool.h"

#include <gtest/gtest.h>

namespace {

using encrypttest::EncryptKeys;
using encrypttest::kAliceFingerprint;
using encrypttest::kCarolPassphrase;
using encrypttest::ReadFixture;
using mailpeers::Body;
using mailpeers::SplitTopMultipart;

constexpr char kText[] = "Meet at noon, caf\xc3\xa9 on the corner.";
constexpr char kEntity[] = "Content-Type: text/plain; charset=utf-8\r\n"
                           "Content-Transfer-Encoding: 8bit\r\n"
                           "\r\n"
                           "Meet at noon, caf\xc3\xa9 on the corner.\r\n";
constexpr char kHeaders[] = "From: alice@example.com\r\n"
                            "To: alice@example.com\r\n"
                            "Subject: plans\r\n"
                            "MIME-Version: 1.0\r\n";
// Secured entities are sent quoted-printable: the source text as it reads
// there.
constexpr char kSentText[] = "Meet at noon, caf=C3=A9 on the corner.";
constexpr char kTextHeaders[] = "Content-Type: text/plain; charset=utf-8\r\n\r\n";
constexpr char kFooter[] = "-- sent through the gateway";

std::string Crlf(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

class MsgWorkOnlyInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS("gpg", "gpgconf", "openssl");
        ASSERT_EQ(QELNewContext(kQELAPIVersion, &context_), 0);
        keys_ = std::make_unique<EncryptKeys>(context_);
        ASSERT_TRUE(home_.Usable());
        std::string out;
        ASSERT_EQ(home_.Run("--import",
                            ReadFixture("openpgp/alice.sec.asc") + ReadFixture("openpgp/bob.sec.asc") +
                                ReadFixture("openpgp/carol.sec.asc"),
                            out),
                  0);
        for (const char* name : {"smime/ca.pem", "smime/alice_rsa.pem", "smime/alice_rsa.key"})
            home_.CopyFixture(name);
        aliceDB_ = qeltest::ImportSecretFixture(context_, "alice.sec.asc");
        ASSERT_NE(aliceDB_, nullptr);
    }
    void TearDown() override
    {
        if (aliceDB_)
            QELFreeKeyDB(aliceDB_);
        keys_.reset();
        if (context_)
            QELFreeContext(context_);
    }

    qeltest::PipelineOutcome Run(const qeltest::PipelineInput& input)
    {
        return qeltest::MsgWorkOnlyPipeline().Run(context_, input);
    }

    // gpg's output for the arguments over `input`, with CRLF line ends.
    std::string Gpg(const std::string& arguments, const std::string& input)
    {
        std::string out;
        EXPECT_EQ(home_.Run("--batch --trust-model always " + arguments, input, out), 0) << arguments;
        return Crlf(out);
    }

    QELContext* context_ = nullptr;
    std::unique_ptr<EncryptKeys> keys_;
    mailpeers::PeerHome home_;
    QELKeyDB* aliceDB_ = nullptr;
};

// The first annotation line of an output, or "".
std::string AnnotationLine(const std::string& output)
{
    const size_t at = output.find("\r\n* QEL ");
    return at == std::string::npos ? "" : output.substr(at + 2, output.find("\r\n", at + 2) - at - 2);
}

// Encrypted and/or signed by gpg as inline armor: the source text comes
// back, annotated, with a good signature by Alice.
TEST_F(MsgWorkOnlyInterop, GpgInlineMessagesDecryptAndVerify)
{
    const std::string alice = std::string("-r ") + kAliceFingerprint + " -u " + kAliceFingerprint;
    const std::string text = std::string(kText) + "\n";
    struct Case {
        const char* name;
        std::string body;
        bool encrypted;
        bool isSigned;
    } cases[] = {
        {"encrypted", Gpg("--armor --encrypt " + alice, text), true, false},
        {"encrypted and signed", Gpg("--armor --encrypt --sign " + alice, text), true, true},
        {"clear-signed", Crlf(home_.ClearSign(kAliceFingerprint, text)), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qeltest::PipelineOutcome outcome = Run({.message = std::string(kHeaders) + kTextHeaders + c.body,
                                                      .decryptKeyDB = aliceDB_,
                                                      .annotationLevel = 1});
        ASSERT_EQ(outcome.error, 0);
        EXPECT_TRUE(outcome.changed && outcome.sawCrypto);
        EXPECT_NE(outcome.output.find(std::string("\r\n") + kSentText + "\r\n"), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find("BEGIN PGP"), std::string::npos) << outcome.output;
        const std::string annotation = AnnotationLine(outcome.output);
        EXPECT_EQ(annotation.find("Decrypted") != std::string::npos, c.encrypted) << annotation;
        EXPECT_EQ(annotation.rfind("* QEL Signed: ", 0) == 0, c.isSigned) << annotation;
        EXPECT_EQ(outcome.output.find("* Alice Example <alice@example.com>\r\n") != std::string::npos, c.isSigned)
            << outcome.output;
        ASSERT_FALSE(outcome.events.empty());
        EXPECT_EQ(outcome.events.back().kind, kQELMailEvent_Summary);
        EXPECT_TRUE(outcome.events.back().hasSummary);
    }
}

// Encrypted and signed by the hand-off: 'M' opens in gpg with a good
// signature, 'S' in openssl to an entity that verifies.
TEST_F(MsgWorkOnlyInterop, HandOffOutputOpensInGpgAndOpenSSL)
{
    const std::string message = std::string(kHeaders) + kEntity;
    std::string out;
    qeltest::PipelineInput openPGP{.message = message,
                                   .encryptKeySet = keys_->Set({keys_->alice, keys_->bob}),
                                   .signingKey = keys_->alice,
                                   .encodeFormat = 'M'};
    const qeltest::PipelineOutcome mime = Run(openPGP);
    ASSERT_EQ(mime.error, 0);
    EXPECT_TRUE(mime.changed);
    const std::vector<std::string> children = SplitTopMultipart(mime.output);
    ASSERT_EQ(children.size(), 2u) << mime.output;
    home_.Write("message.asc", Body(children[1]));
    EXPECT_EQ(home_.Shell("gpg --batch --yes --status-fd 2 --output plain --decrypt message.asc", out, "", true), 0)
        << out;
    EXPECT_NE(out.find("[GNUPG:] GOODSIG"), std::string::npos) << out;
    EXPECT_NE(home_.Read("plain").find(kSentText), std::string::npos) << home_.Read("plain");

    qeltest::PipelineInput smime{.message = message,
                                 .encryptKeySet = keys_->Set({keys_->aliceRSA}),
                                 .signingKey = keys_->aliceRSA,
                                 .encodeFormat = 'S'};
    const qeltest::PipelineOutcome enveloped = Run(smime);
    ASSERT_EQ(enveloped.error, 0);
    home_.Write("out.eml", enveloped.output);
    ASSERT_EQ(home_.Shell("openssl cms -decrypt -in out.eml -out dec.eml -recip alice_rsa.pem -inkey alice_rsa.key",
                          out, "", true),
              0)
        << out;
    EXPECT_EQ(home_.Shell("openssl smime -verify -CAfile ca.pem -purpose any -in dec.eml", out, "", true), 0) << out;
    EXPECT_NE(out.find(kSentText), std::string::npos) << out;
}

// Sign-only with footerAction 2: no footer inside the multipart/signed, and
// the signature still holds.
TEST_F(MsgWorkOnlyInterop, SignOnlyCarriesNoFooterAndVerifies)
{
    std::string out;
    for (const u32 format : {u32{'M'}, u32{'S'}}) {
        SCOPED_TRACE(static_cast<char>(format));
        qeltest::PipelineInput input{.message = std::string(kHeaders) + kEntity,
                                     .signingKey = format == 'M' ? keys_->alice : keys_->aliceRSA,
                                     .encodeFormat = format,
                                     .addFooter = true,
                                     .textFooter = kFooter};
        const qeltest::PipelineOutcome outcome = Run(input);
        ASSERT_EQ(outcome.error, 0);
        EXPECT_NE(outcome.output.find(kSentText), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find(kFooter), std::string::npos) << outcome.output;
        EXPECT_NE(outcome.output.find("multipart/signed"), std::string::npos) << outcome.output;
        if (format == 'M') {
            const std::vector<std::string> children = SplitTopMultipart(outcome.output);
            ASSERT_EQ(children.size(), 2u);
            home_.Write("signed", children[0]);
            home_.Write("sig.asc", Body(children[1]));
            EXPECT_EQ(home_.Shell("gpg --batch --status-fd 1 --verify sig.asc signed", out), 0) << out;
            EXPECT_NE(out.find("[GNUPG:] GOODSIG"), std::string::npos) << out;
        } else {
            home_.Write("out.eml", outcome.output);
            EXPECT_EQ(home_.Shell("openssl smime -verify -CAfile ca.pem -purpose any -in out.eml", out, "", true), 0)
                << out;
            EXPECT_NE(out.find(kSentText), std::string::npos) << out;
        }
    }
}

// A host asking for the partitioned format gets the body armored in place,
// in its charset, and nothing of the text in the clear.
TEST_F(MsgWorkOnlyInterop, PartitionedFormatArmorsTheBody)
{
    const qeltest::PipelineOutcome outcome = Run({.message = std::string(kHeaders) + kEntity,
                                                  .encryptKeySet = keys_->Set({keys_->alice}),
                                                  .encodeFormat = 'L'});
    ASSERT_EQ(outcome.error, 0);
    EXPECT_TRUE(outcome.changed);
    EXPECT_NE(outcome.output.find("X-QEL-Encoding-Format: Partitioned\r\n"), std::string::npos);
    EXPECT_EQ(outcome.output.find("Meet at noon"), std::string::npos);
    const size_t begin = outcome.output.find("-----BEGIN PGP MESSAGE-----");
    ASSERT_NE(begin, std::string::npos) << outcome.output;
    QELError error = 0;
    EXPECT_EQ(encrypttest::Decrypt(context_, outcome.output.substr(begin), aliceDB_, 1, &error),
              "Meet at noon, caf\xc3\xa9 on the corner.\r\n");
    EXPECT_EQ(error, 0);
}

// A locked key answered as qelhost answers event 57: the passphrase on the
// first attempt, a refusal on any later one, so a wrong passphrase is tried
// once and the job ends.
TEST_F(MsgWorkOnlyInterop, PassphraseAnsweredThroughEvent57)
{
    const std::string message =
        std::string(kHeaders) + kTextHeaders + Gpg("--armor --encrypt -r carol", std::string(kText) + "\n");
    QELKeyDB* carol = qeltest::ImportSecretFixture(context_, "carol.sec.asc");
    ASSERT_NE(carol, nullptr);
    for (const std::string& passphrase : {std::string(kCarolPassphrase), std::string("not-it")}) {
        SCOPED_TRACE(passphrase);
        u32 given = 0;
        qeltest::PipelineInput input{.message = message, .decryptKeyDB = carol, .annotationLevel = 1};
        input.onSDKEvent = [&](QELEvent* event) -> QELError {
            if (event->type != kQELEvent_Passphrase)
                return 0;
            if (event->data.passphraseData.attempt > 1)
                return kQELError_BadPassphrase;
            ++given;
            return QELAddJobOptions(event->job,
                                    QELOPassphraseBuffer(passphrase.data(), static_cast<u32>(passphrase.size())),
                                    QELOLastOption);
        };
        const qeltest::PipelineOutcome outcome = Run(input);
        EXPECT_EQ(given, 1u);
        if (passphrase == kCarolPassphrase) {
            EXPECT_EQ(outcome.error, 0);
            EXPECT_NE(outcome.output.find(kSentText), std::string::npos) << outcome.output;
            EXPECT_EQ(AnnotationLine(outcome.output), "* QEL Decrypted Message");
        } else {
            EXPECT_EQ(outcome.error, kQELError_BadPassphrase);
            EXPECT_EQ(outcome.output.find(kSentText), std::string::npos) << outcome.output;
        }
    }
    QELFreeKeyDB(carol);
}

} // namespace
