// The sender check and annotations for S/MIME signers: the candidate
// addresses of a certificate are its printable e-mail addresses.
#include "mail/address/address_match.h"
#include "mail/annotate/annotation_events.h"
#include "mail/tree/mail_annotation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

class SMIMESenderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(QELNewContext(kQELAPIVersion, &context_), 0); }
    void TearDown() override
    {
        if (db_)
            QELFreeKeyDB(db_);
        QELFreeContext(context_);
    }

    // The first certificate of a fixture file.
    QELKeyDBObj* Certificate(const std::string& name)
    {
        std::ifstream file(std::string(QEL_TEST_DATA_DIR) + "/smime/" + name, std::ios::binary);
        const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_FALSE(pem.empty()) << name;
        if (db_)
            QELFreeKeyDB(db_);
        db_ = nullptr;
        EXPECT_EQ(QELImport(context_, &db_, QELOInputBuffer(pem.data(), static_cast<u32>(pem.size())),
                            QELOInputFormat(12000), QELOLastOption),
                  0);
        QELKeyIter* iter = nullptr;
        QELKeyDBObj* key = nullptr;
        if (db_ && QELNewKeyIterFromKeyDB(db_, &iter) == 0) {
            QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key);
            QELFreeKeyIter(iter);
        }
        return key;
    }

    QELContext* context_ = nullptr;
    QELKeyDB* db_ = nullptr;
};

TEST_F(SMIMESenderTest, CertificateAddressesTable)
{
    struct Case {
        const char* certificate;
        const char* address;
        u8 exact;
        u8 partial;
        const char* last;
    } cases[] = {
        {"alice_rsa.pem", "ALICE@example.com", 1, 1, "alice@example.com"},
        {"alice_rsa.pem", "malice@example.com", 0, 1, "alice@example.com"},
        {"bob.pem", "bob.other@EXAMPLE.org", 1, 1, "Bob.Other@example.org"},
        {"bob.pem", "other@example.org", 0, 1, "Bob.Other@example.org"},
        {"bob.pem", "alice@example.net", 0, 0, "Bob.Other@example.org"},
        {"ca.pem", "ca@example.org", 0, 0, nullptr},  // a certificate without addresses
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " against " + c.certificate);
        QELKeyDBObj* certificate = Certificate(c.certificate);
        ASSERT_NE(certificate, nullptr);
        u8 exact = 9, partial = 9;
        std::optional<std::string> last;
        ASSERT_EQ(sMatchEmailToKey(c.address, certificate, 1, exact, nullptr, &partial, &last), 0);
        EXPECT_EQ(exact, c.exact);
        EXPECT_EQ(partial, c.partial);
        if (c.last)
            EXPECT_EQ(last.value_or("(none)"), c.last);
        else
            EXPECT_FALSE(last);
    }
}

TEST_F(SMIMESenderTest, SignatureEventNamesTheIssuer)
{
    QELKeyDBObj* certificate = Certificate("alice_rsa.pem");
    ASSERT_NE(certificate, nullptr);
    QELEvent event{};
    event.type = kQELEvent_Signature;
    ASSERT_EQ(QELGetKeyID(certificate, &event.data.signatureData.signingKeyID), 0);
    event.data.signatureData.signingKey = certificate;
    event.data.signatureData.checked = 1;
    event.data.signatureData.verified = 1;

    struct Case {
        const char* sender;
        u8 mismatched;
    } cases[] = {{"alice@example.com", 0}, {"mallory@example.com", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sender);
        QELMailAnnotationPtr a(QELMailNewAnnotation());
        a->securityFormat = kQELMailSecurityFormat_SMIME;
        ASSERT_EQ(QELMailSetAnnotationFromSignatureEvent(context_, &event, c.sender, a.get()), 0);
        EXPECT_EQ(QELMailIsAnnotationMismatchedKey(a.get()), c.mismatched);
        ASSERT_NE(QELMailPeekAnnotationIssuerUTF8(a.get()), nullptr);
        EXPECT_NE(std::string(QELMailPeekAnnotationIssuerUTF8(a.get())).find("Example CA"), std::string::npos);
        ASSERT_NE(QELMailPeekAnnotationSigUserIDNameUTF8(a.get()), nullptr);
        if (!c.mismatched) {
            EXPECT_EQ(std::string(QELMailPeekAnnotationSigUserIDNameUTF8(a.get())),
                      "Alice Test <alice@example.com>");
        }
        EXPECT_STRNE(QELMailPeekAnnotationKeyIDString(a.get()), "");
    }
}

} // namespace
