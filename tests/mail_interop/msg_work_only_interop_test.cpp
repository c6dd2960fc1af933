// Real crypto through a MsgWorkOnly context, as a host drives it with the
// public headers alone: inline mail made by gpg is decrypted and verified,
// and what the hand-off secures is read back by gpg and the openssl command.
#include "mail/annotate/mic_keys.h"
#include "mail/encrypt/encrypt_fixture.h"
#include "mail/mail_tree_fixture.h"
#include "mail/walk/part_predicates.h"
#include "mail/msg_work_only_runner.h"
#include "mail_interop/mail_peers.h"
#include "support/external_tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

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

std::string WithLF(std::string text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    }
    return out;
}

// Mail read from a Unix file: gpg's own LF output, inline and as
// OpenPGP/MIME, decrypts and verifies and comes back with LF line ends.
TEST_F(MsgWorkOnlyInterop, LFOnlyMessagesFromGpgDecryptAndVerify)
{
    const std::string alice = std::string("-r ") + kAliceFingerprint + " -u " + kAliceFingerprint;
    const std::string headers = WithLF(kHeaders);
    std::string inlineArmor;
    ASSERT_EQ(home_.Run("--batch --trust-model always --armor --encrypt --sign " + alice,
                        std::string(kText) + "\n", inlineArmor),
              0);
    std::string mimeArmor;
    ASSERT_EQ(home_.Run("--batch --trust-model always --armor --encrypt --sign " + alice,
                        WithLF(kEntity), mimeArmor),
              0);
    const std::string cases[] = {
        headers + WithLF(kTextHeaders) + inlineArmor,
        headers +
            "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=\"b\"\n\n"
            "--b\nContent-Type: application/pgp-encrypted\n\nVersion: 1\n"
            "--b\nContent-Type: application/octet-stream\n\n" +
            mimeArmor + "\n--b--\n",
    };
    for (const std::string& message : cases) {
        ASSERT_EQ(message.find('\r'), std::string::npos);
        const qeltest::PipelineOutcome outcome =
            Run({.message = message, .decryptKeyDB = aliceDB_, .annotationLevel = 1});
        ASSERT_EQ(outcome.error, 0);
        EXPECT_TRUE(outcome.changed && outcome.sawCrypto);
        EXPECT_EQ(outcome.output.find('\r'), std::string::npos) << outcome.output;
        EXPECT_NE(outcome.output.find(std::string("\n") + kSentText + "\n"), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find("BEGIN PGP"), std::string::npos) << outcome.output;
        EXPECT_NE(outcome.output.find("\n* QEL Signed: "), std::string::npos) << outcome.output;
        EXPECT_NE(outcome.output.find("Decrypted"), std::string::npos) << outcome.output;
        EXPECT_NE(outcome.output.find("* Alice Example <alice@example.com>\n"), std::string::npos) << outcome.output;
    }
}

// A multipart/signed whose boundaries (its own and the signed multipart's)
// are written as RFC 2231 parameters, signed by gpg over the entity as
// sent: the signature is found and verifies.
TEST_F(MsgWorkOnlyInterop, RFC2231BoundariesOfASignedMessageVerify)
{
    const std::string entity = "Content-Type: multipart/mixed; boundary*=us-ascii'en'in%3D1\r\n\r\n"
                               "--in=1\r\n" +
                               std::string(kEntity) + "--in=1--\r\n";
    const std::string signature = Gpg(std::string("--armor --detach-sign -u ") + kAliceFingerprint, entity);
    ASSERT_NE(signature.find("BEGIN PGP SIGNATURE"), std::string::npos);
    for (const char* outer : {"boundary*=\"ansi-x3.4-1968''out%3D1\"", "boundary*0=out; boundary*1*=%3D1"}) {
        SCOPED_TRACE(outer);
        const std::string message = std::string(kHeaders) +
                                    "Content-Type: multipart/signed; micalg=pgp-sha256;\r\n"
                                    " protocol=\"application/pgp-signature\"; " +
                                    outer + "\r\n\r\n--out=1\r\n" + entity +
                                    "\r\n--out=1\r\nContent-Type: application/pgp-signature\r\n\r\n" + signature +
                                    "\r\n--out=1--\r\n";
        const qeltest::PipelineOutcome outcome =
            Run({.message = message, .decryptKeyDB = aliceDB_, .annotationLevel = 1});
        ASSERT_EQ(outcome.error, 0);
        EXPECT_TRUE(outcome.sawCrypto);
        EXPECT_EQ(AnnotationLine(outcome.output).rfind("* QEL Signed: ", 0), 0u) << outcome.output;
        EXPECT_NE(outcome.output.find("* Alice Example <alice@example.com>\r\n"), std::string::npos)
            << outcome.output;
        EXPECT_EQ(outcome.output.find("BEGIN PGP SIGNATURE"), std::string::npos) << outcome.output;
    }
}

// The folder of Python's email test messages (Debian's
// libpython3.11-testsuite), asked of Python itself; empty when missing.
std::string PythonEmailTestData()
{
    std::string folder;
    const int status = qeltest::RunPython(
        "import os, test.test_email\n"
        "print(os.path.join(os.path.dirname(test.test_email.__file__), 'data'), end='')\n",
        "", folder);
    return status == 0 && std::filesystem::is_directory(folder) ? folder : "";
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The content types of the leaves, as the tree reads them.
void LeafTypes(QELMailPart* part, std::string& out)
{
    if (QELMailIsPartMultipart(part)) {
        for (u32 i = 0; i < QELMailGetPartMultipartCount(part); ++i)
            LeafTypes(QELMailPeekPartMultipartSubPart(part, i), out);
        return;
    }
    out += std::string(QELMailPeekPartType(part)) + "/" + QELMailPeekPartSubtype(part) + " ";
}

// Python's email test messages in their own LF form and in CR LF, with the
// decrypt action and no keys: each parses in both forms or in neither, to
// the same leaves, and comes back with its own line ends.
TEST_F(MsgWorkOnlyInterop, PythonsTestMessagesReadTheSameWithEitherLineEnd)
{
    const std::string folder = PythonEmailTestData();
    ASSERT_FALSE(folder.empty()) << "Python's email test messages (libpython3.11-testsuite) are missing";
    QELKeyDB* none = nullptr;
    ASSERT_EQ(QELNewKeyDB(context_, &none), 0);
    const auto Tree = [this](const std::string& text) {
        QELMailMessage* message = nullptr;
        EXPECT_EQ(QELMailNewMessageFromData(context_, reinterpret_cast<const u8*>(text.data()),
                                            static_cast<u32>(text.size()), nullptr, 1, &message),
                  0);
        return MailMessagePtr(message);
    };
    int files = 0;
    int parsed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("msg_", 0) != 0 || entry.path().extension() != ".txt")
            continue;
        SCOPED_TRACE(name);
        ++files;
        const std::string lf = WithLF(ReadFile(entry.path().string()));
        const std::string crlf = Crlf(lf);
        const qeltest::PipelineOutcome fromLF = Run({.message = lf, .decryptKeyDB = none});
        const qeltest::PipelineOutcome fromCRLF = Run({.message = crlf, .decryptKeyDB = none});
        ASSERT_EQ(fromLF.error, 0);
        ASSERT_EQ(fromCRLF.error, 0);
        ASSERT_EQ(fromLF.output.empty(), fromCRLF.output.empty());
        if (fromCRLF.output.empty())
            continue;
        ++parsed;
        EXPECT_EQ(fromLF.output.find("\r\n"), std::string::npos);
        EXPECT_EQ(Crlf(fromCRLF.output), fromCRLF.output);
        EXPECT_EQ(fromLF.output, WithLF(fromCRLF.output));
        std::string typesLF, typesCRLF;
        const MailMessagePtr readLF = Tree(Crlf(fromLF.output));
        const MailMessagePtr readCRLF = Tree(fromCRLF.output);
        ASSERT_TRUE(readLF && readCRLF);
        LeafTypes(QELMailPeekMessageTopPart(readLF.get()), typesLF);
        LeafTypes(QELMailPeekMessageTopPart(readCRLF.get()), typesCRLF);
        EXPECT_EQ(typesLF, typesCRLF);
    }
    QELFreeKeyDB(none);
    // A few the tree refuses in either form (47 files, 44 read, here).
    EXPECT_GE(files, 40);
    EXPECT_GE(parsed, 40) << "of " << files;
}

} // namespace
