// The From line made to agree with a signing key: OpenPGP keys and S/MIME
// certificates of the fixtures.
#include "mail/address/from_line_key.h"
#include "mail/tree/mail_headers.h"

#include "mail/key_fixtures.h"
#include "mail/mail_tree_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

class FromLineKeyTest : public MailTreeTest {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(QELNewContext(kQELAPIVersion, &keyContext_), 0);
        db_ = qeltest::ImportArmored(keyContext_, qeltest::ReadOpenPGPFixture("senders.pub.asc"));
        if (db_ == nullptr)
            return;
        alice_ = qeltest::FingerprintOfUserID(db_, "Bob Builder <bob@other.org>");
        evil_ = qeltest::FingerprintOfUserID(db_, "Evil Alice <evilalice@example.com>");
        accented_ = qeltest::FingerprintOfUserID(db_, "J\xC3\xB6rg <j\xC3\xB6rg@example.com>");
    }
    static void TearDownTestSuite()
    {
        if (db_)
            QELFreeKeyDB(db_);
        if (keyContext_)
            QELFreeContext(keyContext_);
        db_ = nullptr;
        keyContext_ = nullptr;
    }
    void SetUp() override
    {
        MailTreeTest::SetUp();
        ASSERT_NE(db_, nullptr);
    }
    void TearDown() override
    {
        if (certificates_)
            QELFreeKeyDB(certificates_);
        MailTreeTest::TearDown();
    }

    static QELKeyDBObj* Key(const std::string& fingerprint)
    {
        return qeltest::FindKeyByFingerprint(db_, fingerprint);
    }

    // The first certificate of a fixture file.
    QELKeyDBObj* Certificate(const std::string& name)
    {
        std::ifstream file(std::string(QEL_TEST_DATA_DIR) + "/smime/" + name, std::ios::binary);
        const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (certificates_)
            QELFreeKeyDB(certificates_);
        certificates_ = nullptr;
        EXPECT_EQ(QELImport(context_, &certificates_, QELOInputBuffer(pem.data(), static_cast<u32>(pem.size())),
                            QELOInputFormat(12000), QELOLastOption),
                  0);
        QELKeyIter* iter = nullptr;
        QELKeyDBObj* key = nullptr;
        if (certificates_ && QELNewKeyIterFromKeyDB(certificates_, &iter) == 0) {
            QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key);
            QELFreeKeyIter(iter);
        }
        return key;
    }

    struct Case {
        const char* headers;
        const char* expectedFrom;  // null: the message is left byte for byte
    };

    void Check(const Case& c, QELKeyDBObj* key, u8 smime)
    {
        SCOPED_TRACE(c.headers);
        ASSERT_NE(key, nullptr);
        MailMessagePtr message = Build(std::string(c.headers) + "\r\nbody\r\n");
        ASSERT_TRUE(message);
        const std::string before = Written(message.get());
        ASSERT_EQ(QELMailSetMessageFromLineToKey(context_, message.get(), key, smime), 0);
        const std::string after = Written(message.get());
        if (c.expectedFrom == nullptr) {
            EXPECT_EQ(after, before);
            return;
        }
        // What is written carries the one new From line and reads back.
        MailMessagePtr reread = Build(after);
        ASSERT_TRUE(reread);
        EXPECT_STREQ(QELMailPeekHeaderValue(reread->headers.get(), "From"), c.expectedFrom) << after;
        int fromLines = 0;
        for (const auto& header : reread->headers->headers)
            fromLines += header->name == "From";
        EXPECT_EQ(fromLines, 1) << after;
    }

    static inline QELContext* keyContext_ = nullptr;
    static inline QELKeyDB* db_ = nullptr;
    static inline std::string alice_, evil_, accented_;
    QELKeyDB* certificates_ = nullptr;
};

TEST_F(FromLineKeyTest, OpenPGPTable)
{
    struct KeyCase {
        Case c;
        const std::string* key;
    } cases[] = {
        // Already the key's: nothing changes, even with another Sender.
        {{"From: Alice <ALICE@Example.com>\r\nSender: other@example.net\r\n", nullptr}, &alice_},
        // A look-alike address is never the key's own.
        {{"From: Alice <alice@example.com>\r\n", "<evilalice@example.com>"}, &evil_},
        {{"From: Eve <evilalice@example.com>\r\n", "<bob@other.org>"}, &alice_},
        // The Sender is the key's: From takes its value.
        {{"From: Team <team@example.net>\r\nSender: Alice Example <alice@example.com>\r\n",
          "Alice Example <alice@example.com>"},
         &alice_},
        {{"From: team@example.net\r\nSender: evilalice@example.com\r\n", "<bob@other.org>"}, &alice_},
        // No From, or one that is not a mailbox list: the key's first address.
        {{"Subject: hi\r\n", "<bob@other.org>"}, &alice_},
        {{"From: undisclosed-recipients:;\r\n", "<bob@other.org>"}, &alice_},
        // An address that is not plain ASCII is not written into From.
        {{"From: someone@example.net\r\n", nullptr}, &accented_},
    };
    for (const KeyCase& k : cases)
        Check(k.c, Key(*k.key), 0);
}

TEST_F(FromLineKeyTest, SMIMECertificateAddresses)
{
    Check({"From: Bob <bob.other@EXAMPLE.org>\r\n", nullptr}, Certificate("bob.pem"), 1);
    // The first address of the certificate is taken.
    Check({"From: Bob <bob@example.net>\r\n", "<bob@example.com>"}, Certificate("bob.pem"), 1);
    // A certificate without addresses leaves From alone.
    Check({"From: someone@example.net\r\n", nullptr}, Certificate("ca.pem"), 1);
    // OpenPGP user IDs offer no certificate addresses.
    Check({"From: someone@example.net\r\n", nullptr}, Key(alice_), 1);
}

TEST_F(FromLineKeyTest, BadArguments)
{
    MailMessagePtr message = Build("From: someone@example.net\r\n\r\nbody\r\n");
    ASSERT_TRUE(message);
    QELKeyDBObj* key = Key(alice_);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(QELMailSetMessageFromLineToKey(context_, nullptr, key, 0), kQELError_BadParameters);
    EXPECT_EQ(QELMailSetMessageFromLineToKey(context_, message.get(), nullptr, 0), kQELError_BadParameters);
    EXPECT_EQ(QELMailSetMessageFromLineToKey(nullptr, message.get(), key, 0), kQELError_BadParameters);
    EXPECT_STREQ(QELMailPeekHeaderValue(message->headers.get(), "From"), "someone@example.net");
}

} // namespace
