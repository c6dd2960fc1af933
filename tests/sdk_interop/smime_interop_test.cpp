// S/MIME against the openssl and gpgsm commands, both ways. These tests run
// under the "interop" label; the unit run leaves them out.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/gnupg_home.h"
#include "sdk/smime_fixtures.h"
#include "sdk/smime_job.h"
#include "support/external_tool.h"

using namespace sdktest;

namespace {

const Bytes kPart = FromText("Content-Type: text/plain; charset=us-ascii\r\n\r\nMeet at noon.\r\n");

// A GnuPG home that doubles as the folder the commands work in.
class WorkDir : public interop::GnuPGHome {
public:
    void Write(const std::string& name, const Bytes& bytes) const
    {
        GnuPGHome::Write(name, std::string(bytes.begin(), bytes.end()));
    }
    Bytes Read(const std::string& name) const
    {
        const std::string text = GnuPGHome::Read(name);
        return Bytes(text.begin(), text.end());
    }
    // True on exit status 0.
    bool Run(const std::string& command, const std::string& input = "") const
    {
        return Shell(command, input).status == 0;
    }
    // Standard output of a command that succeeded; empty otherwise.
    std::string Capture(const std::string& command) const
    {
        const interop::Result result = Shell(command);
        return result.status == 0 ? result.out : std::string();
    }
};

// The fixtures the commands need, copied into the folder.
void CopyFixtures(const WorkDir& dir, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        dir.Write(name, ReadSMIMEFixture(name));
}

// The layer's output of one QELEncode of the part.
Bytes Encode(QELContext* context, QELOptionList* a, QELOptionList* b, QELOptionList* c)
{
    void* block = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELEncode(context, QELOAllocatedOutputBuffer(&block, 0xFFFFFFFFu, &length),
                        QELOInputBuffer(kPart.data(), static_cast<u32>(kPart.size())), a, b, c, QELOLastOption),
              kQELError_NoErr);
    Bytes out(static_cast<u8*>(block), static_cast<u8*>(block) + length);
    QELFreeData(block);
    return out;
}

class SMIMEInteropTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS("openssl");
        dir.Write("part", kPart);
        CopyFixtures(dir, {"alice_rsa.pem", "alice_rsa.key", "alice_ec.pem", "alice_ec.key", "ca.pem"});
    }
    QELKeyID IDOf(QELKeyDBObj* key)
    {
        QELKeyID id{};
        EXPECT_EQ(QELGetKeyID(key, &id), kQELError_NoErr);
        return id;
    }
    ScopedContext context;
    WorkDir dir;
};

TEST_F(SMIMEInteropTest, OpenSSLEnvelopedDataDecodes)
{
    ScopedKeyDB db(ImportCertificates(context, {"alice_rsa", "alice_ec"}, true));
    const char* certs[] = {"alice_rsa.pem", "alice_ec.pem"};
    for (u32 k = 0; k < 2; ++k) {
        SCOPED_TRACE(certs[k]);
        ASSERT_TRUE(dir.Run(std::string("openssl cms -encrypt -aes256 -binary -outform DER -in part -out enc ") +
                            certs[k]));
        RecordingJob job;
        EXPECT_EQ(DecodeWith(context, dir.Read("enc"), db, job), kQELError_NoErr);
        EXPECT_EQ(job.Types(), "1 13 8(3) 9 23 11 14 2");
        EXPECT_EQ(job.content, kPart);
        const auto* decryption = job.First(kQELEvent_Decryption);
        ASSERT_NE(decryption, nullptr);
        EXPECT_EQ(decryption->event.data.decryptionData.cipherAlgorithm, 9u);
        const QELKeyID id = IDOf(KeyAt(db, k));
        EXPECT_EQ(QELCompareKeyIDs(&decryption->keyIDs.at(0), &id), 0);
    }
    // Subject key identifiers instead of issuer and serial.
    ASSERT_TRUE(dir.Run("openssl cms -encrypt -aes256 -binary -keyid -outform DER -in part -out enc alice_rsa.pem"));
    for (const auto& [criterion, result] : {std::pair{2u, kQELError_NoErr}, std::pair{3u, kQELError_NoErr},
                                            std::pair{1u, kQELError_NoSecretKey}}) {
        RecordingJob job;
        EXPECT_EQ(DecodeWith(context, dir.Read("enc"), db, job, criterion), result) << criterion;
    }
}

TEST_F(SMIMEInteropTest, OpenSSLSignaturesVerify)
{
    ScopedKeyDB db(ImportCertificates(context, {"alice_rsa"}, false));
    ASSERT_TRUE(dir.Run("openssl cms -sign -binary -md sha256 -outform DER -in part -out sig "
                        "-signer alice_rsa.pem -inkey alice_rsa.key"));
    RecordingJob job;
    job.signedData = kPart;
    EXPECT_EQ(DecodeWith(context, dir.Read("sig"), db, job), kQELError_NoErr);
    EXPECT_EQ(job.Types(), "1 13 8(2) 16 12 14 2");
    const auto& data = job.First(kQELEvent_Signature)->event.data.signatureData;
    EXPECT_EQ(data.verified, 1);
    EXPECT_EQ(data.hashAlgorithm, 8u);
    EXPECT_NE(data.creationTime, 0u);

    RecordingJob altered;
    altered.signedData = FromText("Content-Type: text/plain; charset=us-ascii\r\n\r\nMeet at one.\r\n");
    EXPECT_EQ(DecodeWith(context, dir.Read("sig"), db, altered), kQELError_NoErr);
    EXPECT_EQ(altered.First(kQELEvent_Signature)->event.data.signatureData.verified, 0);

    ASSERT_TRUE(dir.Run("openssl cms -sign -binary -nodetach -md sha256 -outform DER -in part -out opaque "
                        "-signer alice_rsa.pem -inkey alice_rsa.key"));
    RecordingJob opaque;
    EXPECT_EQ(DecodeWith(context, dir.Read("opaque"), db, opaque), kQELError_NoErr);
    EXPECT_EQ(opaque.Types(), "1 13 8(1) 11 12 14 2");
    EXPECT_EQ(opaque.content, kPart);
    EXPECT_EQ(opaque.First(kQELEvent_Signature)->event.data.signatureData.verified, 1);
}

TEST_F(SMIMEInteropTest, LayerOutputReadsInOpenSSL)
{
    ScopedKeyDB db(ImportCertificates(context, {"alice_rsa", "alice_ec"}, true));
    const char* names[] = {"alice_rsa", "alice_ec"};
    for (u32 k = 0; k < 2; ++k) {
        const std::string name = names[k];
        SCOPED_TRACE(name);
        dir.Write("sig", Encode(context, QELOSignWithKey(KeyAt(db, k), QELOLastOption),
                                QELODetachedSig(QELOLastOption), QELOOutputFormat(12001)));
        const std::string anchor = k == 0 ? "ca.pem" : name + ".pem";  // Alice's RSA certificate has a CA
        EXPECT_TRUE(dir.Run("openssl cms -verify -binary -inform DER -in sig -content part -CAfile " + anchor +
                            " -purpose any -out verified"));
        const std::string printed = dir.Capture("openssl cms -cmsout -print -inform DER -in sig");
        EXPECT_NE(printed.find("sha256"), std::string::npos);
        EXPECT_EQ(printed.find("SMIMECapabilities"), std::string::npos);
        EXPECT_EQ(printed.find("smimeCapabilities"), std::string::npos);

        QELKeySet* set = nullptr;
        ASSERT_EQ(QELNewOneKeySet(KeyAt(db, k), &set), kQELError_NoErr);
        dir.Write("enc", Encode(context, QELOEncryptToKeySet(set), QELOOutputFormat(12002), QELONullOption));
        QELFreeKeySet(set);
        EXPECT_TRUE(dir.Run("openssl cms -decrypt -binary -inform DER -in enc -recip " + name + ".pem -inkey " +
                            name + ".key -out plain"));
        EXPECT_EQ(dir.Read("plain"), kPart);
        EXPECT_NE(dir.Capture("openssl cms -cmsout -print -inform DER -in enc").find("aes-256-cbc"),
                  std::string::npos);
    }
}

// gpgsm in the test's home, with Alice's PKCS#12 imported and the test CA
// trusted for signing.
class SMIMEGpgsmTest : public SMIMEInteropTest {
protected:
    void SetUp() override
    {
        SMIMEInteropTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        QEL_REQUIRE_PROGRAMS("gpgsm", "gpgconf");
        ASSERT_TRUE(dir.Run("openssl pkcs12 -export -legacy -in alice_rsa.pem -inkey alice_rsa.key "
                            "-certfile ca.pem -passout pass:pw -out alice.p12"));
        ASSERT_TRUE(Gpgsm("--import alice.p12"));
        const std::string fingerprint = dir.Capture("openssl x509 -in ca.pem -noout -fingerprint -sha1");
        const size_t equals = fingerprint.find('=');
        ASSERT_NE(equals, std::string::npos);
        dir.Write("trustlist.txt", FromText(fingerprint.substr(equals + 1, 59) + " S relax\n"));
    }
    bool Gpgsm(const std::string& arguments)
    {
        return dir.Run("gpgsm --batch --pinentry-mode loopback --passphrase-fd 0 --disable-crl-checks " + arguments,
                       "pw\n");
    }
};

TEST_F(SMIMEGpgsmTest, GpgsmOutputDecodes)
{
    ScopedKeyDB db(ImportCertificates(context, {"alice_rsa"}, true));
    ASSERT_TRUE(Gpgsm("-r alice@example.com --encrypt -o enc part"));
    RecordingJob job;
    EXPECT_EQ(DecodeWith(context, dir.Read("enc"), db, job), kQELError_NoErr);
    EXPECT_EQ(job.content, kPart);
    ASSERT_NE(job.First(kQELEvent_Decryption), nullptr);
    EXPECT_EQ(job.First(kQELEvent_Decryption)->event.data.decryptionData.cipherAlgorithm, 7u);

    ASSERT_TRUE(Gpgsm("-u alice@example.com --detach-sign -o sig part"));
    RecordingJob verify;
    verify.signedData = kPart;
    EXPECT_EQ(DecodeWith(context, dir.Read("sig"), db, verify), kQELError_NoErr);
    ASSERT_NE(verify.First(kQELEvent_Signature), nullptr);
    EXPECT_EQ(verify.First(kQELEvent_Signature)->event.data.signatureData.verified, 1);
}

TEST_F(SMIMEGpgsmTest, LayerOutputReadsInGpgsm)
{
    ScopedKeyDB db(ImportCertificates(context, {"alice_rsa"}, true));
    dir.Write("sig", Encode(context, QELOSignWithKey(KeyAt(db, 0), QELOLastOption),
                            QELODetachedSig(QELOLastOption), QELOOutputFormat(12001)));
    const interop::Result verified = dir.Shell("gpgsm --batch --disable-crl-checks --verify sig part");
    const std::string status = verified.err;
    EXPECT_NE(status.find("Good signature"), std::string::npos) << status;

    QELKeySet* set = nullptr;
    ASSERT_EQ(QELNewOneKeySet(KeyAt(db, 0), &set), kQELError_NoErr);
    dir.Write("enc", Encode(context, QELOEncryptToKeySet(set), QELOOutputFormat(12002), QELONullOption));
    QELFreeKeySet(set);
    EXPECT_TRUE(Gpgsm("--decrypt -o plain enc"));
    EXPECT_EQ(dir.Read("plain"), kPart);
}

}  // namespace
