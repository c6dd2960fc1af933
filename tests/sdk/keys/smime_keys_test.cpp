// X.509 certificates in the key databases: import, the object tree,
// properties, key IDs, addresses, validity and copies.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <string>

#include "sdk/base/live_counts.h"
#include "sdk/key_property_readers.h"
#include "sdk/smime_fixtures.h"

using namespace sdktest;

namespace {

u32 CountKeys(QELKeyDB* db)
{
    u32 count = 0;
    while (KeyAt(db, count) != nullptr)
        ++count;
    return count;
}

std::vector<std::string> Emails(QELKeyDBObj* obj)
{
    char* block = nullptr;
    u32 count = 99;
    EXPECT_EQ(QELX509GetEmailsPrintable(obj, &block, &count), kQELError_NoErr);
    std::vector<std::string> out;
    const char* at = block;
    for (u32 i = 0; i < count; ++i, at += std::strlen(at) + 1)
        out.emplace_back(at);
    EXPECT_EQ(count == 0, block == nullptr);
    QELFreeData(block);
    return out;
}

class SMIMEKeysTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(qel::sdk::Live().keyDBs.load(), 0);
        EXPECT_EQ(qel::sdk::Live().keySets.load(), 0);
        EXPECT_EQ(qel::sdk::Live().keyIters.load(), 0);
        EXPECT_EQ(qel::sdk::Live().optionLists.load(), 0);
    }
    ScopedContext context;
};

struct ImportCase {
    const char* name;
    std::vector<std::string> files;
    bool secret;
    const char* passphrase;
    QELError result;
    u32 keys;
    u8 firstHasSecret;
};

TEST_F(SMIMEKeysTest, ImportTakesCertificatesKeysAndBundles)
{
    const ImportCase cases[] = {
        {"PEM certificate", {"alice_rsa.pem"}, false, nullptr, kQELError_NoErr, 1, 0},
        {"DER certificate", {"alice_rsa.der"}, false, nullptr, kQELError_NoErr, 1, 0},
        {"DER certificates back to back, one twice", {"alice_rsa.der", "alice_rsa.der"}, false, nullptr, kQELError_NoErr, 1, 0},
        {"several PEM certificates", {"ca.pem", "alice_rsa.pem", "bob.pem", "ca.pem"}, false, nullptr, kQELError_NoErr, 3, 0},
        {"certificate and key, secrets kept", {"alice_rsa.pem", "alice_rsa.key"}, true, nullptr, kQELError_NoErr, 1, 1},
        {"key before its certificate", {"alice_rsa.key", "alice_rsa.pem"}, true, nullptr, kQELError_NoErr, 1, 1},
        {"certificate and key, secrets not asked for", {"alice_rsa.pem", "alice_rsa.key"}, false, nullptr, kQELError_NoErr, 1, 0},
        {"key that matches no certificate", {"alice_rsa.pem", "alice_ec.key"}, true, nullptr, kQELError_NoErr, 1, 0},
        {"encrypted PKCS#8", {"alice_ec.pem", "alice_ec_enc.key"}, true, "pass8", kQELError_NoErr, 1, 1},
        {"encrypted PKCS#8, wrong passphrase", {"alice_ec.pem", "alice_ec_enc.key"}, true, "wrong", kQELError_NoErr, 1, 0},
        {"PKCS#12 with its CA", {"alice_rsa.p12"}, true, "secret", kQELError_NoErr, 2, 1},
        {"PKCS#12, wrong password", {"alice_rsa.p12"}, true, "wrong", kQELError_CorruptData, 0, 0},
        {"key alone", {"alice_ec.key"}, true, nullptr, kQELError_CorruptData, 0, 0},
        {"text without certificates", {"legacy.txt"}, false, nullptr, kQELError_CorruptData, 0, 0},
        {"CMS that is no certificate bundle", {"legacy_rc2.p7m"}, false, nullptr, kQELError_CorruptData, 0, 0},
    };
    for (const ImportCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> parts;
        for (const std::string& file : c.files)
            parts.push_back(ReadSMIMEFixture(file));
        const Bytes data = Concat(parts);
        ScopedKeyDB db;
        const QELError error = QELImport(
            context, db.out(), QELOInputBuffer(data.data(), static_cast<u32>(data.size())),
            QELOInputFormat(12000), QELOImportSecretKeys(c.secret ? 1 : 0),
            c.passphrase ? QELOPassphraseBuffer(c.passphrase, static_cast<u32>(std::strlen(c.passphrase)))
                         : QELONullOption,
            QELOLastOption);
        EXPECT_EQ(error, c.result);
        if (error != kQELError_NoErr) {
            EXPECT_EQ(db.get(), nullptr);
            continue;
        }
        EXPECT_EQ(CountKeys(db), c.keys);
        EXPECT_EQ(Boolean(KeyAt(db, 0), kQELKeyProperty_HasSecret), c.firstHasSecret);
    }
}

TEST_F(SMIMEKeysTest, ImportRejectsBadInput)
{
    const Bytes random = FromHex("3082ffff0102030405060708090a0b0c0d0e0f");
    const Bytes cert = ReadSMIMEFixture("alice_rsa.der");
    const Bytes truncated(cert.begin(), cert.begin() + static_cast<long>(cert.size() / 2));
    for (const Bytes* data : {&random, &truncated}) {
        ScopedKeyDB db;
        EXPECT_EQ(QELImport(context, db.out(), QELOInputBuffer(data->data(), static_cast<u32>(data->size())),
                            QELOInputFormat(12000), QELOLastOption),
                  kQELError_CorruptData);
        EXPECT_EQ(db.get(), nullptr);
    }
}

TEST_F(SMIMEKeysTest, ACertificateIsAKeyWithOneUserIDAndOneSignature)
{
    ScopedKeyDB db(ImportCertificates(context, {"alice_rsa"}, false));
    QELKeyIter* iter = nullptr;
    ASSERT_EQ(QELNewKeyIterFromKeyDB(db, &iter), kQELError_NoErr);
    QELKeyDBObj* key = nullptr;
    QELKeyDBObj* uid = nullptr;
    QELKeyDBObj* sig = nullptr;
    QELKeyDBObj* none = nullptr;
    ASSERT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key), kQELError_NoErr);
    EXPECT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_SubKey, &none), kQELError_EndOfIteration);
    ASSERT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_UserID, &uid), kQELError_NoErr);
    ASSERT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Signature, &sig), kQELError_NoErr);
    EXPECT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Signature, &none), kQELError_EndOfIteration);
    EXPECT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_UserID, &none), kQELError_EndOfIteration);
    EXPECT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &none), kQELError_EndOfIteration);
    QELFreeKeyIter(iter);

    EXPECT_EQ(QELPeekKeyDBObjKey(sig), key);
    EXPECT_EQ(Numeric(key, kQELKeyProperty_Algorithm), 1u);
    EXPECT_EQ(Numeric(key, kQELKeyProperty_Version), 3u);
    EXPECT_EQ(Boolean(key, kQELKeyProperty_Expired), 0);
    EXPECT_EQ(Boolean(key, kQELKeyProperty_Revoked), 0);
    EXPECT_EQ(Boolean(key, kQELKeyProperty_CanEncrypt), 1);
    EXPECT_EQ(Boolean(key, kQELKeyProperty_CanSign), 1);
    EXPECT_EQ(DataProperty(uid, kQELKeyProperty_Name), "emailAddress=alice@example.com,O=Example Org,CN=Alice Test");
    EXPECT_EQ(DataProperty(uid, kQELKeyProperty_CommonName), "Alice Test");
    EXPECT_EQ(DataProperty(uid, kQELKeyProperty_EmailAddress), "alice@example.com");
    EXPECT_EQ(Boolean(sig, kQELKeyProperty_IsX509), 1);
    // Most specific first, commas: the organisation is found after ",O=".
    EXPECT_EQ(DataProperty(sig, kQELKeyProperty_IssuerLongName), "CN=Example CA,O=Example Org,C=DE");
    char name[64] = {};
    u32 length = 0;
    EXPECT_EQ(QELGetPrimaryUserIDName(key, name, sizeof name, &length), kQELError_NoErr);
    EXPECT_STREQ(name, "Alice Test");
    EXPECT_EQ(length, 11u);

    // Properties of the wrong object type.
    QELError error = 0;
    DataProperty(key, kQELKeyProperty_IssuerLongName, &error);
    EXPECT_EQ(error, kQELError_BadParameters);
    u8 flag = 0;
    EXPECT_EQ(QELGetKeyDBObjBooleanProperty(uid, kQELKeyProperty_IsX509, &flag), kQELError_BadParameters);
    EXPECT_EQ(Emails(sig), std::vector<std::string>{"alice@example.com"});
}

TEST_F(SMIMEKeysTest, PropertiesByKeyType)
{
    ScopedKeyDB db(ImportCertificates(context, {"alice_rsa", "alice_ec", "bob", "expired"}, false));
    struct Row {
        u32 index;
        u32 algorithm;
        u8 expired;
        const char* primaryName;
        std::vector<std::string> emails;
    } rows[] = {
        {0, 1, 0, "Alice Test", {"alice@example.com"}},
        {1, 19, 0, "Alice Test", {"alice@example.com"}},
        {2, 19, 0, "O=Example Org", {"bob@example.com", "Bob.Other@example.org"}},
        {3, 1, 1, "Alice Test", {"alice@example.com"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        QELKeyDBObj* key = KeyAt(db, row.index);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(Numeric(key, kQELKeyProperty_Algorithm), row.algorithm);
        EXPECT_EQ(Boolean(key, kQELKeyProperty_Expired), row.expired);
        char name[128] = {};
        u32 length = 0;
        EXPECT_EQ(QELGetPrimaryUserIDName(key, name, sizeof name, &length), kQELError_NoErr);
        EXPECT_STREQ(name, row.primaryName);
        EXPECT_EQ(Emails(key), row.emails);
    }
    // Bob has no CN: the common name has no value.
    QELKeyIter* iter = nullptr;
    QELKeyDBObj* obj = nullptr;
    ASSERT_EQ(QELNewKeyIterFromKeyDB(db, &iter), kQELError_NoErr);
    for (int i = 0; i < 3; ++i)
        QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &obj);
    ASSERT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_UserID, &obj), kQELError_NoErr);
    QELError error = 0;
    DataProperty(obj, kQELKeyProperty_CommonName, &error);
    EXPECT_EQ(error, kQELError_MatchNotFound);
    QELFreeKeyIter(iter);

    char* block = reinterpret_cast<char*>(1);
    u32 count = 7;
    ScopedKeyDB openpgp(ImportFixture(context, "alice.pub.asc", false));
    EXPECT_EQ(QELX509GetEmailsPrintable(FirstKey(openpgp), &block, &count), kQELError_BadParameters);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(count, 0u);
}

// The kind-3 ID of a certificate file, read with OpenSSL directly.
QELKeyID SubjectKeyIDOf(const std::string& name)
{
    const Bytes pem = ReadSMIMEFixture(name);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    QELKeyID id{};
    const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(cert);
    id.kind = kQELKeyIDKind_X509SubjectKeyID;
    id.length = static_cast<u8>(ASN1_STRING_length(ski));
    std::memcpy(id.data, ASN1_STRING_get0_data(ski), id.length);
    X509_free(cert);
    return id;
}

TEST_F(SMIMEKeysTest, KeyIDsAreIssuerAndSerialAndFindTheCertificate)
{
    ScopedKeyDB db(ImportCertificates(context, {"ca", "alice_rsa", "alice_self"}, false));
    QELKeyDBObj* alice = KeyAt(db, 1);
    QELKeyID id{};
    ASSERT_EQ(QELGetKeyID(alice, &id), kQELError_NoErr);
    EXPECT_EQ(id.kind, kQELKeyIDKind_X509IssuerSerial);
    EXPECT_GT(id.length, 0);
    QELKeyDBObj* found = nullptr;
    EXPECT_EQ(QELFindKeyByKeyID(db, &id, &found), kQELError_NoErr);
    EXPECT_EQ(found, alice);
    // Same subject, other issuer: a different ID.
    QELKeyID self{};
    ASSERT_EQ(QELGetKeyID(KeyAt(db, 2), &self), kQELError_NoErr);
    EXPECT_NE(QELCompareKeyIDs(&id, &self), 0);

    const QELKeyID ski = SubjectKeyIDOf("alice_rsa.pem");
    EXPECT_EQ(QELFindKeyByKeyID(db, &ski, &found), kQELError_NoErr);
    EXPECT_EQ(found, alice);
    char text[128];
    EXPECT_EQ(QELGetKeyIDString(&id, 2, text, sizeof text), kQELError_NoErr);
    EXPECT_NE(std::string(text).find('/'), std::string::npos);

    QELKeyID other = id;
    other.data[0] ^= 1;
    EXPECT_EQ(QELFindKeyByKeyID(db, &other, &found), kQELError_MatchNotFound);
    EXPECT_EQ(found, nullptr);
}

TEST_F(SMIMEKeysTest, ValidityFollowsTheDatabaseAndItsAnchors)
{
    ScopedKeyDB db(ImportCertificates(context, {"ca", "alice_rsa", "alice_self", "expired"}, false));
    QELKeyDBObj* ca = KeyAt(db, 0);
    QELKeyDBObj* alice = KeyAt(db, 1);
    QELKeyDBObj* self = KeyAt(db, 2);
    QELKeyDBObj* expired = KeyAt(db, 3);
    // No anchors: membership is trust, but not outside the validity period.
    EXPECT_EQ(Numeric(alice, kQELKeyProperty_Validity), 3u);
    EXPECT_EQ(Numeric(self, kQELKeyProperty_Validity), 3u);
    EXPECT_EQ(Numeric(expired, kQELKeyProperty_Validity), 1u);

    EXPECT_EQ(Boolean(ca, kQELKeyProperty_TrustAnchor), 0);
    ASSERT_EQ(QELSetKeyDBObjNumericProperty(ca, kQELKeyProperty_TrustAnchor, 1), kQELError_NoErr);
    EXPECT_EQ(Boolean(ca, kQELKeyProperty_TrustAnchor), 1);
    EXPECT_EQ(Numeric(alice, kQELKeyProperty_Validity), 3u);
    EXPECT_EQ(Numeric(self, kQELKeyProperty_Validity), 1u);
    EXPECT_EQ(QELSetKeyDBObjNumericProperty(ca, kQELKeyProperty_TrustAnchor, 2), kQELError_BadParameters);

    // The host's own value wins.
    ASSERT_EQ(QELSetKeyDBObjNumericProperty(self, kQELKeyProperty_Validity, 2), kQELError_NoErr);
    EXPECT_EQ(Numeric(self, kQELKeyProperty_Validity), 2u);

    ScopedKeyDB openpgp(ImportFixture(context, "alice.pub.asc", false));
    EXPECT_EQ(QELSetKeyDBObjNumericProperty(FirstKey(openpgp), kQELKeyProperty_TrustAnchor, 1),
              kQELError_BadParameters);
}

TEST_F(SMIMEKeysTest, CopiesCarryTheCertificateAndItsKey)
{
    ScopedKeyDB source(ImportCertificates(context, {"alice_rsa", "bob"}, true));
    ScopedKeyDB dest;
    ASSERT_EQ(QELNewKeyDB(context, dest.out()), kQELError_NoErr);
    QELKeyDBObj* copy = nullptr;
    ASSERT_EQ(QELCopyKeyDBObj(KeyAt(source, 0), dest, &copy), kQELError_NoErr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(QELPeekKeyDBObjKeyDB(copy), dest.get());
    EXPECT_EQ(Boolean(copy, kQELKeyProperty_HasSecret), 1);
    QELKeyID a{}, b{};
    QELGetKeyID(KeyAt(source, 0), &a);
    QELGetKeyID(copy, &b);
    EXPECT_EQ(QELCompareKeyIDs(&a, &b), 0);

    // Copying a set adds what is missing, once.
    QELKeySet* set = nullptr;
    ASSERT_EQ(QELNewOneKeySet(KeyAt(source, 0), &set), kQELError_NoErr);
    ASSERT_EQ(QELAddKey(set, KeyAt(source, 1)), kQELError_NoErr);
    QELKeySet* copies = nullptr;
    ASSERT_EQ(QELCopyKeys(set, dest, &copies), kQELError_NoErr);
    u32 count = 0;
    QELCountKeys(copies, &count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(CountKeys(dest), 2u);
    QELFreeKeySet(copies);
    QELFreeKeySet(set);
}

}  // namespace
