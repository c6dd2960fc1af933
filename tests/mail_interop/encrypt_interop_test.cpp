// Outgoing mail secured through the whole pipeline and read by gpg, gpgsm
// and the openssl command: signatures verify over the exact bytes sent,
// encrypted bodies decrypt to the secured entity, micalg names the hash
// really used, and Python's email package reads the structure.
#include "mail/encrypt/encrypt_fixture.h"
#include "mail/process_runner.h"
#include "mail_interop/mail_peers.h"
#include "support/external_tool.h"

#include <gtest/gtest.h>

namespace {

using encrypttest::EncryptKeys;
using encrypttest::ReadFixture;
using mailpeers::Body;
using mailpeers::HeaderBlock;
using mailpeers::SplitTopMultipart;

constexpr const char* kMessage = "From: alice@example.com\r\n"
                                 "To: bob@example.com\r\n"
                                 "Subject: plans\r\n"
                                 "MIME-Version: 1.0\r\n"
                                 "Content-Type: multipart/mixed; boundary=outer\r\n"
                                 "\r\n"
                                 "--outer\r\n"
                                 "Content-Type: text/plain; charset=utf-8\r\n"
                                 "Content-Transfer-Encoding: 8bit\r\n"
                                 "\r\n"
                                 "Meet at noon, caf\xc3\xa9 on the corner.\r\n"
                                 "--outer\r\n"
                                 "Content-Type: application/octet-stream; name=a.bin\r\n"
                                 "Content-Disposition: attachment; filename=a.bin\r\n"
                                 "Content-Transfer-Encoding: base64\r\n"
                                 "\r\n"
                                 "AAECAwQFBgcICQ==  \r\n"
                                 "--outer--\r\n";

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

class EncryptPipelineInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS("gpg", "gpgconf", "gpgsm", "openssl", qeltest::kPython);
        ASSERT_EQ(QELNewContext(kQELAPIVersion, &context_), 0);
        keys_ = std::make_unique<EncryptKeys>(context_);
        ASSERT_TRUE(home_.Usable());
        std::string out;
        ASSERT_EQ(home_.Run("--import", ReadFixture("openpgp/alice.sec.asc") + ReadFixture("openpgp/bob.sec.asc"),
                            out),
                  0);
        for (const char* name : {"smime/ca.pem", "smime/alice_rsa.pem", "smime/alice_rsa.key", "smime/alice_ec.pem",
                                 "smime/alice_ec.key"})
            home_.CopyFixture(name);
    }
    void TearDown() override
    {
        if (!outputs_.empty()) {
            EXPECT_EQ(qeltest::ParseWithPythonEmail(outputs_), "");
        }
        keys_.reset();
        if (context_)
            QELFreeContext(context_);
    }

    std::string Secure(u32 format, QELKeySet* set, QELKeyDBObj* signer)
    {
        qeltest::PipelineInput input;
        input.message = kMessage;
        input.encodeFormat = format;
        input.encryptKeySet = set;
        input.signingKey = signer;
        const qeltest::PipelineOutcome outcome = qeltest::MailLibraryPipeline().Run(context_, input);
        EXPECT_EQ(outcome.error, 0);
        EXPECT_TRUE(outcome.encryptChanged);
        outputs_.push_back(outcome.output);
        return outcome.output;
    }

    // Python's view of the structure: top type and its parameters, then
    // each child's type and file name.
    std::string Structure(const std::string& message)
    {
        static const char kProgram[] = R"(import email, email.policy, sys
m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.compat32)
print(m.get_content_type(), m.get_param('protocol'), m.get_param('micalg'), m.get_param('smime-type'))
if m.is_multipart():
    for p in m.get_payload():
        print(p.get_content_type(), p.get_filename())
)";
        std::string output;
        EXPECT_EQ(qeltest::RunPython(kProgram, message, output), 0);
        return output;
    }

    QELContext* context_ = nullptr;
    std::unique_ptr<EncryptKeys> keys_;
    mailpeers::PeerHome home_;
    std::vector<std::string> outputs_;
};

// (a) The first child as sent and QEL.sig verify in gpg; the signature is
// binary (class 0x00) over SHA-256, as micalg says.
TEST_F(EncryptPipelineInterop, OpenPGPMIMESignatureVerifiesInGpg)
{
    const std::string output = Secure('M', nullptr, keys_->alice);
    EXPECT_EQ(Structure(output), "multipart/signed application/pgp-signature pgp-sha256 None\n"
                                 "multipart/mixed None\n"
                                 "application/pgp-signature QEL.sig\n");
    const std::vector<std::string> children = SplitTopMultipart(output);
    ASSERT_EQ(children.size(), 2u);
    home_.Write("signed", children[0]);
    home_.Write("sig.asc", Body(children[1]));
    std::string out;
    EXPECT_EQ(home_.Shell("gpg --batch --status-fd 1 --verify sig.asc signed", out), 0) << out;
    EXPECT_NE(out.find("[GNUPG:] GOODSIG"), std::string::npos) << out;
    EXPECT_EQ(home_.Shell("gpg --batch --list-packets sig.asc", out), 0);
    EXPECT_NE(out.find("sigclass 0x00"), std::string::npos) << out;
    EXPECT_NE(out.find("digest algo 8"), std::string::npos) << out;
    // The trailing white space of the base64 body went before signing.
    EXPECT_NE(children[0].find("AAECAwQFBgcICQ==\r\n"), std::string::npos);
}

// (b) Message.qel decrypts in gpg to the secured entity, with one PKESK per
// recipient and integrity protection; signed inside with SHA-256.
TEST_F(EncryptPipelineInterop, OpenPGPMIMEEncryptionDecryptsInGpg)
{
    for (const bool sign : {false, true}) {
        SCOPED_TRACE(sign ? "encrypt and sign" : "encrypt");
        const std::string output = Secure('M', keys_->Set({keys_->alice, keys_->bob}), sign ? keys_->alice : nullptr);
        EXPECT_EQ(Structure(output), "multipart/encrypted application/pgp-encrypted None None\n"
                                     "application/pgp-encrypted Version.txt\n"
                                     "application/octet-stream Message.qel\n");
        const std::vector<std::string> children = SplitTopMultipart(output);
        ASSERT_EQ(children.size(), 2u);
        EXPECT_EQ(Body(children[0]), "Version: 1\r\n");
        home_.Write("message.asc", Body(children[1]));
        std::string out;
        EXPECT_EQ(home_.Shell("gpg --batch --yes --status-fd 2 --output plain --decrypt message.asc", out, "", true), 0)
            << out;
        EXPECT_EQ(out.find("GOODSIG") != std::string::npos, sign) << out;
        if (sign) {
            // VALIDSIG ... <pubkey algo> <hash algo> ...: hash 8 is SHA-256.
            const size_t valid = out.find("[GNUPG:] VALIDSIG");
            ASSERT_NE(valid, std::string::npos);
            EXPECT_NE(out.substr(valid, out.find('\n', valid) - valid).find(" 8 00 "), std::string::npos) << out;
        }
        const std::string plain = home_.Read("plain");
        EXPECT_EQ(plain.rfind("Content-Type: multipart/mixed; boundary=outer\r\n", 0), 0u) << plain;
        EXPECT_NE(plain.find("Meet at noon, caf"), std::string::npos);
        EXPECT_EQ(home_.Shell("gpg --batch --list-packets message.asc", out), 0);
        EXPECT_EQ(Count(out, ":pubkey enc packet:"), 2u) << out;
        EXPECT_TRUE(out.find("mdc_method: 2") != std::string::npos ||
                    out.find(":aead encrypted packet:") != std::string::npos)
            << out;
    }
}

// (c) S/MIME signatures verify in openssl (RSA and P-256) and gpgsm (RSA),
// over SHA-256 as micalg says.
TEST_F(EncryptPipelineInterop, SMIMESignatureVerifiesInOpenSSLAndGpgsm)
{
    ASSERT_TRUE(home_.SetUpGpgsm());
    struct Signer {
        const char* name;
        QELKeyDBObj* key;
        const char* trusted;
    } signers[] = {{"RSA", keys_->aliceRSA, "ca.pem"}, {"P-256", keys_->aliceEC, "alice_ec.pem"}};
    for (const Signer& signer : signers) {
        SCOPED_TRACE(signer.name);
        const std::string output = Secure('S', nullptr, signer.key);
        EXPECT_EQ(Structure(output), "multipart/signed application/x-pkcs7-signature sha-256 None\n"
                                     "multipart/mixed None\n"
                                     "application/x-pkcs7-signature SMIME.p7s\n");
        EXPECT_EQ(output.find("X-QEL-Encoding-Format"), std::string::npos);
        home_.Write("out.eml", output);
        std::string out;
        EXPECT_EQ(home_.Shell("openssl smime -verify -noverify -in out.eml", out), 0);
        EXPECT_NE(out.find("Meet at noon, caf"), std::string::npos) << out;

        const std::vector<std::string> children = SplitTopMultipart(output);
        ASSERT_EQ(children.size(), 2u);
        home_.Write("content", children[0]);
        home_.Write("sig.b64", Body(children[1]));
        ASSERT_EQ(home_.Shell("openssl base64 -d -in sig.b64 -out sig.der", out), 0);
        EXPECT_EQ(home_.Shell(std::string("openssl cms -verify -binary -inform DER -in sig.der -content content "
                                          "-purpose any -out /dev/null -CAfile ") +
                                  signer.trusted,
                              out, "", true),
                  0)
            << out;
        EXPECT_EQ(home_.Shell("openssl cms -cmsout -print -inform DER -in sig.der", out), 0);
        EXPECT_NE(out.find("sha256"), std::string::npos);
        if (signer.key == keys_->aliceRSA) {
            EXPECT_EQ(home_.Shell("gpgsm --batch --disable-crl-checks --status-fd 1 --verify sig.der content", out), 0)
                << out;
            EXPECT_NE(out.find("[GNUPG:] GOODSIG"), std::string::npos) << out;
        }
    }
}

// (d) Message.p7m decrypts in openssl (and, with RSA, gpgsm) to the
// entity; signed first, that entity verifies; AES-256-CBC.
TEST_F(EncryptPipelineInterop, SMIMEEnvelopeDecryptsInOpenSSLAndGpgsm)
{
    ASSERT_TRUE(home_.SetUpGpgsm());
    for (const bool sign : {false, true}) {
        SCOPED_TRACE(sign ? "sign and encrypt" : "encrypt");
        const std::string output = Secure('S', keys_->Set({keys_->aliceRSA, keys_->aliceEC}),
                                          sign ? keys_->aliceRSA : nullptr);
        EXPECT_EQ(Structure(output), "application/pkcs7-mime None None enveloped-data\n");
        home_.Write("out.eml", output);
        std::string out;
        for (const char* recipient : {"alice_rsa", "alice_ec"}) {
            // PKCS#7 (openssl smime) has no key agreement: the P-256
            // recipient needs the CMS command.
            EXPECT_EQ(home_.Shell(std::string("openssl cms -decrypt -in out.eml -out dec.eml -recip ") + recipient +
                                      ".pem -inkey " + recipient + ".key",
                                  out, "", true),
                      0)
                << recipient << out;
        }
        const std::string entity = home_.Read("dec.eml");
        EXPECT_NE(entity.find("Meet at noon, caf"), std::string::npos);
        EXPECT_EQ(entity.find("multipart/signed") != std::string::npos, sign);
        if (sign) {
            EXPECT_EQ(home_.Shell("openssl smime -verify -noverify -in dec.eml", out), 0);
            EXPECT_NE(out.find("Meet at noon, caf"), std::string::npos);
        }
        EXPECT_EQ(home_.Shell("openssl cms -cmsout -print -in out.eml", out), 0);
        EXPECT_NE(out.find("aes-256-cbc"), std::string::npos);
        home_.Write("p7m.b64", Body(output));
        ASSERT_EQ(home_.Shell("openssl base64 -d -in p7m.b64 -out p7m.der", out), 0);
        EXPECT_EQ(home_.Shell("gpgsm --batch --yes --pinentry-mode loopback --passphrase-fd 0 --disable-crl-checks "
                              "--decrypt -o gdec p7m.der",
                              out, "pw\n", true),
                  0)
            << out;
        EXPECT_EQ(home_.Read("gdec"), entity);
    }
}

} // namespace
