// S/MIME encode and decode through the layer's CMS core: round trips, the
// event order, signer and recipient matching, old ciphers and bad input.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "sdk/base/live_counts.h"
#include "sdk/smime/smime_encode.h"
#include "sdk/smime_fixtures.h"
#include "sdk/smime_job.h"

using namespace sdktest;
using qel::sdk::SMIMEEncrypt;
using qel::sdk::SMIMESignDetached;

namespace {

const Bytes kMessage = FromText("Content-Type: text/plain\r\n\r\nHello, Alice.\r\n");

X509* ReadCert(const std::string& name)
{
    const Bytes pem = ReadSMIMEFixture(name + ".pem");
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
}

EVP_PKEY* ReadKey(const std::string& name)
{
    const Bytes pem = ReadSMIMEFixture(name + ".key");
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

Bytes DER(CMS_ContentInfo* cms)
{
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms, &der);
    Bytes bytes(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    CMS_ContentInfo_free(cms);
    return bytes;
}

// Made with OpenSSL directly, for the shapes the layer does not write.
Bytes OpenSSLSign(const std::string& name, const Bytes& data, unsigned flags)
{
    X509* cert = ReadCert(name);
    EVP_PKEY* key = ReadKey(name);
    BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, in, flags | CMS_PARTIAL | CMS_BINARY);
    CMS_add1_signer(cms, cert, key, EVP_sha256(), flags | CMS_BINARY);
    CMS_final(cms, in, nullptr, flags | CMS_BINARY);
    BIO_free(in);
    X509_free(cert);
    EVP_PKEY_free(key);
    return DER(cms);
}

Bytes OpenSSLEncrypt(const std::string& name, const Bytes& data, unsigned flags,
                     const EVP_CIPHER* cipher = EVP_aes_256_cbc())
{
    X509* cert = ReadCert(name);
    BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    CMS_ContentInfo* cms = CMS_encrypt(nullptr, in, cipher, CMS_PARTIAL | CMS_BINARY);
    CMS_add1_recipient_cert(cms, cert, flags);
    CMS_final(cms, in, nullptr, CMS_BINARY);
    BIO_free(in);
    X509_free(cert);
    return DER(cms);
}

class SMIMECMSTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(qel::sdk::Live().keyDBs.load(), 0);
        EXPECT_EQ(qel::sdk::Live().keySets.load(), 0);
        EXPECT_EQ(qel::sdk::Live().optionLists.load(), 0);
        EXPECT_EQ(ERR_peek_error(), 0u) << "OpenSSL error left on the queue";
    }
    Bytes Encrypt(std::vector<QELKeyDBObj*> keys, u32 cipher = 9)
    {
        Bytes out;
        EXPECT_EQ(SMIMEEncrypt(kMessage, keys, cipher, out), kQELError_NoErr);
        return out;
    }
    ScopedContext context;
};

QELKeyID IDOf(QELKeyDBObj* key)
{
    QELKeyID id{};
    EXPECT_EQ(QELGetKeyID(key, &id), kQELError_NoErr);
    return id;
}

TEST_F(SMIMECMSTest, EnvelopedDataRoundTripsToRSAAndECKeys)
{
    ScopedKeyDB pub(ImportCertificates(context, {"alice_rsa", "alice_ec"}, false));
    ScopedKeyDB sec(ImportCertificates(context, {"alice_rsa", "alice_ec"}, true));
    struct Case {
        u32 key;
        u32 cipher;
    } cases[] = {{0, 9}, {1, 9}, {0, 7}, {1, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " cipher " << c.cipher);
        const Bytes p7m = Encrypt({KeyAt(pub, c.key)}, c.cipher);
        RecordingJob job;
        EXPECT_EQ(DecodeWith(context, p7m, sec, job), kQELError_NoErr);
        EXPECT_EQ(job.Types(), "1 13 8(3) 9 23 11 14 2");
        EXPECT_EQ(job.content, kMessage);
        const RecordedEvent* recipients = job.First(kQELEvent_Recipients);
        ASSERT_NE(recipients, nullptr);
        ASSERT_EQ(recipients->keyIDs.size(), 1u);
        EXPECT_EQ(recipients->recipientSetCount, 1u);
        EXPECT_EQ(recipients->event.data.recipientsData.conventionalPassphraseCount, 0u);
        const QELKeyID expected = IDOf(KeyAt(sec, c.key));
        EXPECT_EQ(QELCompareKeyIDs(&recipients->keyIDs[0], &expected), 0);
        QELKeyDBObj* found = nullptr;
        EXPECT_EQ(QELFindKeyByKeyID(sec, &recipients->keyIDs[0], &found), kQELError_NoErr);
        EXPECT_EQ(found, KeyAt(sec, c.key));
        const RecordedEvent* decryption = job.First(kQELEvent_Decryption);
        ASSERT_NE(decryption, nullptr);
        EXPECT_EQ(decryption->event.data.decryptionData.cipherAlgorithm, c.cipher);
        EXPECT_EQ(QELCompareKeyIDs(&decryption->keyIDs[0], &expected), 0);
    }
}

// Content larger than the secure heap (1 MiB, shared by every thread) once
// failed as if the message had been tampered with.
TEST_F(SMIMECMSTest, ContentLargerThanTheSecureHeapDecrypts)
{
    ScopedKeyDB pub(ImportCertificates(context, {"alice_rsa"}, false));
    ScopedKeyDB sec(ImportCertificates(context, {"alice_rsa"}, true));
    Bytes large(3u << 20);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<u8>('a' + i % 26);
    Bytes p7m;
    ASSERT_EQ(SMIMEEncrypt(large, {KeyAt(pub, 0)}, 9, p7m), kQELError_NoErr);
    RecordingJob job;
    EXPECT_EQ(DecodeWith(context, p7m, sec, job), kQELError_NoErr);
    EXPECT_TRUE(job.content == large);
}

TEST_F(SMIMECMSTest, AuthEnvelopedDataAndTripleDESDecrypt)
{
    ScopedKeyDB sec(ImportCertificates(context, {"alice_rsa"}, true));
    struct Case {
        const EVP_CIPHER* cipher;
        u32 id;
    } cases[] = {{EVP_aes_128_gcm(), 7}, {EVP_aes_256_gcm(), 9}, {EVP_des_ede3_cbc(), 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        RecordingJob job;
        EXPECT_EQ(DecodeWith(context, OpenSSLEncrypt("alice_rsa", kMessage, 0, c.cipher), sec, job), kQELError_NoErr);
        EXPECT_EQ(job.content, kMessage);
        ASSERT_NE(job.First(kQELEvent_Decryption), nullptr);
        EXPECT_EQ(job.First(kQELEvent_Decryption)->event.data.decryptionData.cipherAlgorithm, c.id);
    }
}

TEST_F(SMIMECMSTest, ThreadsShareADatabase)
{
    ScopedKeyDB db(ImportCertificates(context, {"ca", "alice_rsa", "alice_ec"}, true));
    QELSetKeyDBObjNumericProperty(KeyAt(db, 0), kQELKeyProperty_TrustAnchor, 1);
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (u32 t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            QELKeyDBObj* key = KeyAt(db, 1 + t % 2);
            for (int i = 0; i < 5; ++i) {
                Bytes sig;
                if (SMIMESignDetached(kMessage, key, nullptr, sig) != kQELError_NoErr)
                    return;
                RecordingJob job;
                job.signedData = kMessage;
                u32 validity = 0;
                QELGetKeyDBObjNumericProperty(key, kQELKeyProperty_Validity, &validity);
                if (DecodeWith(context, sig, db, job) == kQELError_NoErr &&
                    job.First(kQELEvent_Signature)->event.data.signatureData.verified == 1)
                    ++good;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(good.load(), 20);
}

TEST_F(SMIMECMSTest, TheMailDecodeOptionListGivesCRLFContent)
{
    // The option list of an S/MIME part: text options do not turn DER into
    // text, and the decrypted entity gets CRLF line ends.
    ScopedKeyDB sec(ImportCertificates(context, {"alice_rsa"}, true));
    const Bytes p7m = OpenSSLEncrypt("alice_rsa", FromText("Content-Type: text/plain\n\nline\n"), 0);
    RecordingJob job;
    void* out = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELDecode(context, QELOInputBuffer(p7m.data(), static_cast<u32>(p7m.size())),
                        QELOEventHandler(&RecordingJob::Handle, &job), QELOKeyDBRef(sec),
                        QELOPassThroughIfUnrecognized(1), QELOSendEventIfKeyFound(1), QELODataIsASCII(1),
                        QELOOutputLineEndType(3), QELOInputFormat(12000), QELOSMIMEMatchCriterion(3),
                        QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length), QELOLastOption),
              kQELError_NoErr);
    EXPECT_EQ(job.Types(), "1 13 8(3) 9 23 11 14 2");
    EXPECT_EQ(std::string(static_cast<char*>(out), length), "Content-Type: text/plain\r\n\r\nline\r\n");
    QELFreeData(out);

    // Certificates are no OpenPGP key material to export.
    QELKeySet* set = nullptr;
    ASSERT_EQ(QELNewOneKeySet(KeyAt(sec, 0), &set), kQELError_NoErr);
    EXPECT_EQ(QELExport(context, QELOExportKeySet(set), QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length),
                        QELOLastOption),
              kQELError_BadParameters);
    EXPECT_EQ(out, nullptr);
    QELFreeKeySet(set);
}

TEST_F(SMIMECMSTest, DecryptingIDComesFirstAmongSeveralRecipients)
{
    ScopedKeyDB pub(ImportCertificates(context, {"alice_self", "alice_rsa"}, false));
    ScopedKeyDB sec(ImportCertificates(context, {"alice_rsa"}, true));
    const Bytes p7m = Encrypt({KeyAt(pub, 0), KeyAt(pub, 1)});
    RecordingJob job;
    EXPECT_EQ(DecodeWith(context, p7m, sec, job), kQELError_NoErr);
    EXPECT_EQ(job.content, kMessage);
    const RecordedEvent* recipients = job.First(kQELEvent_Recipients);
    // DER sorts the recipient set; the decrypting ID moves to the front.
    ASSERT_EQ(recipients->keyIDs.size(), 2u);
    EXPECT_EQ(recipients->recipientSetCount, 1u);
    const QELKeyID alice = IDOf(KeyAt(sec, 0));
    const size_t at = QELCompareKeyIDs(&recipients->keyIDs[0], &alice) == 0 ? 0 : 1;
    EXPECT_EQ(QELCompareKeyIDs(&recipients->keyIDs[at], &alice), 0);
    const RecordedEvent* decryption = job.First(kQELEvent_Decryption);
    ASSERT_EQ(decryption->keyIDs.size(), 2u);
    EXPECT_EQ(QELCompareKeyIDs(&decryption->keyIDs[0], &alice), 0);
    EXPECT_EQ(QELCompareKeyIDs(&decryption->keyIDs[1], &recipients->keyIDs[1 - at]), 0);
}

TEST_F(SMIMECMSTest, SubjectKeyIdentifiersMatchUnderTheCriterion)
{
    ScopedKeyDB sec(ImportCertificates(context, {"alice_rsa"}, true));
    const Bytes p7m = OpenSSLEncrypt("alice_rsa", kMessage, CMS_USE_KEYID);
    const Bytes sig = OpenSSLSign("alice_rsa", kMessage, CMS_DETACHED | CMS_USE_KEYID);
    struct Case {
        u32 criterion;
        QELError decrypt;
        QELError verify;
    } cases[] = {{2, kQELError_NoErr, kQELError_NoErr},
                 {3, kQELError_NoErr, kQELError_NoErr},
                 {1, kQELError_NoSecretKey, kQELError_SignerNotFound}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.criterion);
        RecordingJob job;
        EXPECT_EQ(DecodeWith(context, p7m, sec, job, c.criterion), c.decrypt);
        EXPECT_EQ(job.First(kQELEvent_Recipients)->keyIDs.at(0).kind, kQELKeyIDKind_X509SubjectKeyID);
        RecordingJob verify;
        verify.signedData = kMessage;
        EXPECT_EQ(DecodeWith(context, sig, sec, verify, c.criterion), c.verify);
        if (c.verify == kQELError_NoErr) {
            const auto& data = verify.First(kQELEvent_Signature)->event.data.signatureData;
            EXPECT_EQ(data.signingKeyID.kind, kQELKeyIDKind_X509SubjectKeyID);
            EXPECT_EQ(data.verified, 1);
        }
    }
}

TEST_F(SMIMECMSTest, DetachedSignatureVerifiesOverExactlyTheData)
{
    ScopedKeyDB sec(ImportCertificates(context, {"alice_rsa", "alice_ec"}, true));
    for (u32 k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        Bytes sig;
        ASSERT_EQ(SMIMESignDetached(kMessage, KeyAt(sec, k), nullptr, sig), kQELError_NoErr);
        RecordingJob job;
        job.signedData = kMessage;
        EXPECT_EQ(DecodeWith(context, sig, sec, job), kQELError_NoErr);
        EXPECT_EQ(job.Types(), "1 13 8(2) 16 12 14 2");
        EXPECT_EQ(job.deliveries, 0u);
        const auto& data = job.First(kQELEvent_Signature)->event.data.signatureData;
        EXPECT_EQ(data.checked, 1);
        EXPECT_EQ(data.verified, 1);
        EXPECT_EQ(data.hashAlgorithm, u32{kQELHashAlgorithm_SHA256});
        EXPECT_EQ(data.signingKey, KeyAt(sec, k));
        EXPECT_EQ(data.signingKeyID.kind, kQELKeyIDKind_X509IssuerSerial);
        EXPECT_EQ(data.keyValidity, 3u);
        EXPECT_EQ(data.keyMeetsValidityThreshold, 1);
        EXPECT_EQ(data.keyExpired, 0);
        EXPECT_EQ(data.keyRevoked, 0);
        EXPECT_EQ(data.charset, nullptr);
        EXPECT_NEAR(static_cast<double>(data.creationTime), static_cast<double>(QELGetTime()), 120.0);

        // The same signature over altered data, and a text-mode rewrite of it.
        for (Bytes altered : {FromText("Content-Type: text/plain\r\n\r\nHello, Alice!\r\n"),
                              FromText("Content-Type: text/plain\n\nHello, Alice.\n")}) {
            RecordingJob bad;
            bad.signedData = altered;
            EXPECT_EQ(DecodeWith(context, sig, sec, bad), kQELError_NoErr);
            EXPECT_EQ(bad.First(kQELEvent_Signature)->event.data.signatureData.verified, 0);
        }
        // No signed data by verification time.
        RecordingJob missing;
        EXPECT_EQ(DecodeWith(context, sig, sec, missing), kQELError_SignedDataMissing);
        EXPECT_EQ(missing.Types(), "1 13 8(2) 16 3 14 2");
    }
}

TEST_F(SMIMECMSTest, OpaqueSignatureDeliversContentThenSignature)
{
    ScopedKeyDB sec(ImportCertificates(context, {"alice_rsa"}, false));
    const Bytes p7m = OpenSSLSign("alice_rsa", kMessage, 0);
    RecordingJob job;
    EXPECT_EQ(DecodeWith(context, p7m, sec, job), kQELError_NoErr);
    EXPECT_EQ(job.Types(), "1 13 8(1) 11 12 14 2");
    EXPECT_EQ(job.content, kMessage);
    EXPECT_EQ(job.First(kQELEvent_Signature)->event.data.signatureData.verified, 1);
}

TEST_F(SMIMECMSTest, SignerOutsideTheDatabaseIsUnknownEvenWhenEmbedded)
{
    ScopedKeyDB db(ImportCertificates(context, {"alice_rsa"}, false));
    const Bytes detached = OpenSSLSign("alice_self", kMessage, CMS_DETACHED);
    const Bytes opaque = OpenSSLSign("alice_self", kMessage, 0);
    RecordingJob a;
    a.signedData = kMessage;
    EXPECT_EQ(DecodeWith(context, detached, db, a), kQELError_SignerNotFound);
    EXPECT_EQ(a.Types(), "1 13 8(2) 16 14 2");
    RecordingJob b;
    EXPECT_EQ(DecodeWith(context, opaque, db, b), kQELError_SignerNotFound);
    EXPECT_EQ(b.Types(), "1 13 8(1) 11 14 2");
    EXPECT_EQ(b.content, kMessage);
    RecordingJob c;
    EXPECT_EQ(DecodeWith(context, opaque, nullptr, c), kQELError_SignerNotFound);
}

TEST_F(SMIMECMSTest, SignatureValidityFollowsAnchorsAndDates)
{
    ScopedKeyDB db(ImportCertificates(context, {"ca", "alice_rsa", "alice_self", "expired"}, true));
    ASSERT_EQ(QELSetKeyDBObjNumericProperty(KeyAt(db, 0), kQELKeyProperty_TrustAnchor, 1), kQELError_NoErr);
    QELSetKeyDBObjNumericProperty(KeyAt(db, 2), kQELKeyProperty_Disabled, 1);
    struct Case {
        u32 key;
        u32 validity;
        u8 expired;
        u8 disabled;
    } cases[] = {{1, 3, 0, 0}, {2, 1, 0, 1}, {3, 1, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Bytes sig;
        ASSERT_EQ(SMIMESignDetached(kMessage, KeyAt(db, c.key), nullptr, sig), kQELError_NoErr);
        RecordingJob job;
        job.signedData = kMessage;
        EXPECT_EQ(DecodeWith(context, sig, db, job), kQELError_NoErr);
        const auto& data = job.First(kQELEvent_Signature)->event.data.signatureData;
        EXPECT_EQ(data.verified, 1);
        EXPECT_EQ(data.keyValidity, c.validity);
        EXPECT_EQ(data.keyMeetsValidityThreshold, c.validity == 3 ? 1 : 0);
        EXPECT_EQ(data.keyExpired, c.expired);
        EXPECT_EQ(data.keyDisabled, c.disabled);
    }
}

TEST_F(SMIMECMSTest, CertificateBundleOffersItsCertificates)
{
    X509* ca = ReadCert("ca");
    X509* alice = ReadCert("alice_rsa");
    STACK_OF(X509)* certs = sk_X509_new_null();
    sk_X509_push(certs, ca);
    sk_X509_push(certs, alice);
    const Bytes p7c = DER(CMS_sign(nullptr, nullptr, certs, nullptr, CMS_PARTIAL));
    sk_X509_pop_free(certs, X509_free);
    ASSERT_FALSE(p7c.empty());

    RecordingJob quiet;
    EXPECT_EQ(DecodeWith(context, p7c, nullptr, quiet), kQELError_NoErr);
    EXPECT_EQ(quiet.Types(), "1 13 8(4) 14 2");
    RecordingJob job;
    EXPECT_EQ(DecodeWith(context, p7c, nullptr, job, 3, true), kQELError_NoErr);
    EXPECT_EQ(job.Types(), "1 13 8(4) 7 14 2");
    EXPECT_EQ(job.deliveries, 0u);
    const RecordedEvent* insert = job.First(kQELEvent_InsertKey);
    EXPECT_EQ(insert->event.data.insertKeyData.format, 12000u);
    ScopedKeyDB imported(ImportSMIME(context, insert->inserted, false));
    EXPECT_NE(KeyAt(imported, 1), nullptr);
}

TEST_F(SMIMECMSTest, OldCiphersDecryptThroughTheLegacyContext)
{
    ScopedKeyDB sec(ImportCertificates(context, {"alice_rsa"}, true));
    for (const char* name : {"legacy_rc2.p7m", "legacy_des.p7m"}) {
        SCOPED_TRACE(name);
        RecordingJob job;
        EXPECT_EQ(DecodeWith(context, ReadSMIMEFixture(name), sec, job), kQELError_NoErr);
        EXPECT_EQ(job.content, ReadSMIMEFixture("legacy.txt"));
        ASSERT_NE(job.First(kQELEvent_Decryption), nullptr);
        EXPECT_EQ(job.First(kQELEvent_Decryption)->event.data.decryptionData.cipherAlgorithm,
                  u32{kQELCipherAlgorithm_WeakSMIME});
    }
    // The default context stays without the legacy provider.
    EVP_CIPHER* rc2 = EVP_CIPHER_fetch(nullptr, "RC2-40-CBC", nullptr);
    EXPECT_EQ(rc2, nullptr);
    EVP_CIPHER_free(rc2);
    ERR_clear_error();
}

TEST_F(SMIMECMSTest, BadInputGivesItsCode)
{
    ScopedKeyDB pub(ImportCertificates(context, {"bob", "alice_rsa"}, false));
    ScopedKeyDB sec(ImportCertificates(context, {"alice_rsa"}, true));
    const Bytes toBob = Encrypt({KeyAt(pub, 0)});
    const Bytes toAlice = Encrypt({KeyAt(pub, 1)});
    struct Case {
        const char* name;
        Bytes input;
        QELError result;
        const char* types;
    } cases[] = {
        {"truncated", Bytes(toAlice.begin(), toAlice.begin() + 100), kQELError_CorruptData, "1 13 3 14 2"},
        {"random bytes", FromHex("8a3b9c0d1e2f3a4b5c6d7e8f90a1b2c3"), kQELError_CorruptData, "1 13 3 14 2"},
        {"empty", Bytes(), kQELError_CorruptData, "1 13 3 14 2"},
        {"a certificate", ReadSMIMEFixture("alice_rsa.der"), kQELError_CorruptData, "1 13 3 14 2"},
        {"no matching recipient", toBob, kQELError_NoSecretKey, "1 13 8(3) 9 3 14 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingJob job;
        EXPECT_EQ(DecodeWith(context, c.input, sec, job), c.result);
        EXPECT_EQ(job.Types(), c.types);
        EXPECT_EQ(job.deliveries, 0u);
        const RecordedEvent* error = job.First(kQELEvent_Error);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->event.data.errorData.error, c.result);
    }
    // Every flipped byte of the ciphertext: a failure or changed content, never a crash.
    const size_t tail = std::min<size_t>(toAlice.size(), 64);
    for (size_t i = toAlice.size() - tail; i < toAlice.size(); ++i) {
        Bytes flipped = toAlice;
        flipped[i] ^= 0x01;
        RecordingJob job;
        const QELError result = DecodeWith(context, flipped, sec, job);
        if (result == kQELError_NoErr)
            EXPECT_NE(job.content, kMessage) << i;
        else
            EXPECT_EQ(job.deliveries, 0u) << i;
    }
}

TEST_F(SMIMECMSTest, InputAboveTheCapIsRefusedBeforeParsing)
{
    const Bytes big(size_t{300} << 20, 0x30);
    RecordingJob job;
    EXPECT_EQ(DecodeWith(context, big, nullptr, job), kQELError_BufferTooSmall);
    EXPECT_EQ(job.Types(), "1 13 3 14 2");
}

TEST_F(SMIMECMSTest, AHandlerAnswerEndsTheDecode)
{
    ScopedKeyDB sec(ImportCertificates(context, {"alice_rsa"}, true));
    const Bytes p7m = OpenSSLEncrypt("alice_rsa", kMessage, 0);
    RecordingJob job;
    job.answers[kQELEvent_Recipients] = kQELError_UserAbort;
    EXPECT_EQ(DecodeWith(context, p7m, sec, job), kQELError_UserAbort);
    EXPECT_EQ(job.Types(), "1 13 8(3) 9");
    RecordingJob skip;
    skip.answers[kQELEvent_Analyze] = kQELError_SkipSection;
    EXPECT_EQ(DecodeWith(context, p7m, sec, skip), kQELError_NoErr);
    EXPECT_EQ(skip.Types(), "1 13 8(3) 14 2");
}

TEST_F(SMIMECMSTest, EncodeRefusals)
{
    ScopedKeyDB db(ImportCertificates(context, {"alice_rsa", "bob", "expired"}, true));
    ScopedKeyDB certOnly(ImportCertificates(context, {"alice_rsa"}, false));
    ScopedKeyDB openpgp(ImportFixture(context, "alice.pub.asc", false));
    Bytes out;
    EXPECT_EQ(SMIMEEncrypt(kMessage, {FirstKey(openpgp)}, 9, out), kQELError_KeyUnusable);
    EXPECT_EQ(SMIMEEncrypt(kMessage, {KeyAt(db, 2)}, 9, out), kQELError_KeyUnusable);
    EXPECT_EQ(SMIMEEncrypt(kMessage, {}, 9, out), kQELError_BadParameters);
    EXPECT_EQ(SMIMEEncrypt(kMessage, {KeyAt(db, 0)}, 2, out), kQELError_BadParameters);
    // A signer certificate that does not belong to the private key.
    EXPECT_EQ(SMIMESignDetached(kMessage, KeyAt(db, 0), KeyAt(db, 1), out), kQELError_BadParameters);
    EXPECT_EQ(SMIMESignDetached(kMessage, KeyAt(certOnly, 0), nullptr, out), kQELError_NoSecretKey);
    EXPECT_EQ(SMIMESignDetached(kMessage, FirstKey(openpgp), nullptr, out), kQELError_BadParameters);
}

// The QELOAllocatedOutputBuffer of one call.
struct OutputBlock {
    void* block = nullptr;
    u32 length = 0;
    QELOptionList* Option() { return QELOAllocatedOutputBuffer(&block, 0xFFFFFFFFu, &length); }
    Bytes Take()
    {
        Bytes bytes(static_cast<u8*>(block), static_cast<u8*>(block) + length);
        QELFreeData(block);
        block = nullptr;
        return bytes;
    }
    ~OutputBlock() { QELFreeData(block); }
};

TEST_F(SMIMECMSTest, QELEncodeSelectsTheOperationByFormat)
{
    ScopedKeyDB db(ImportCertificates(context, {"alice_rsa", "alice_ec"}, true));
    QELKeyDBObj* alice = KeyAt(db, 0);
    const auto input = [&] { return QELOInputBuffer(kMessage.data(), static_cast<u32>(kMessage.size())); };
    EXPECT_STREQ(QELGetMICAlgorithmName(12001), "sha-256");
    OutputBlock out;
    // Signature with the key's own certificate; text options are ignored.
    EXPECT_EQ(QELEncode(context, out.Option(), input(), QELODetachedSig(QELOLastOption), QELOSignWithKey(alice, QELOLastOption),
                     QELODataIsASCII(1), QELOOutputFormat(12001), QELOLastOption),
              kQELError_NoErr);
    EXPECT_EQ(out.block == nullptr, false);
    RecordingJob job;
    job.signedData = kMessage;
    EXPECT_EQ(DecodeWith(context, out.Take(), db, job), kQELError_NoErr);
    EXPECT_EQ(job.First(kQELEvent_Signature)->event.data.signatureData.signingKey, alice);
    EXPECT_EQ(job.First(kQELEvent_Signature)->event.data.signatureData.verified, 1);
    // The signer certificate named apart, as the pipeline passes it.
    EXPECT_EQ(QELEncode(context, out.Option(), input(), QELODetachedSig(QELOLastOption),
                     QELOSignWithKey(alice, QELOSMIMESigner(alice), QELOLastOption), QELOOutputFormat(12001),
                     QELOLastOption),
              kQELError_NoErr);
    EXPECT_FALSE(out.Take().empty());
    // Without QELODetachedSig; with a signer certificate of another key.
    EXPECT_EQ(QELEncode(context, out.Option(), input(), QELOSignWithKey(alice, QELOLastOption), QELOOutputFormat(12001),
                     QELOLastOption),
              kQELError_BadParameters);
    EXPECT_EQ(out.block, nullptr);
    EXPECT_EQ(QELEncode(context, out.Option(), input(), QELODetachedSig(QELOLastOption),
                     QELOSignWithKey(alice, QELOSMIMESigner(KeyAt(db, 1)), QELOLastOption),
                     QELOOutputFormat(12001), QELOLastOption),
              kQELError_BadParameters);
    // Enveloped data to a set, AES-128 on request.
    QELKeySet* set = nullptr;
    ASSERT_EQ(QELNewOneKeySet(KeyAt(db, 1), &set), kQELError_NoErr);
    EXPECT_EQ(QELEncode(context, out.Option(), input(), QELOEncryptToKeySet(set), QELOCipherAlgorithm(7),
                     QELOOutputFormat(12002), QELOLastOption),
              kQELError_NoErr);
    QELFreeKeySet(set);
    RecordingJob decrypt;
    EXPECT_EQ(DecodeWith(context, out.Take(), db, decrypt), kQELError_NoErr);
    EXPECT_EQ(decrypt.content, kMessage);
    EXPECT_EQ(decrypt.First(kQELEvent_Decryption)->event.data.decryptionData.cipherAlgorithm, 7u);
}

}  // namespace
