// Address comparison and the sender check against the user IDs of real
// OpenPGP keys.
#include "mail/address/address_match.h"
#include "mail/address/message_addresses.h"
#include "mail/address/notes_address.h"

#include "mail/key_fixtures.h"
#include "mail/mail_tree_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NotesAddress, SameAddressTable)
{
    struct Case {
        const char* a;
        const char* b;
        u8 domainOptional;
        u8 same;
    } cases[] = {
        {"alice@example.com", "ALICE@Example.COM", 0, 1},
        {"CN=Alice Smith/O=Acme", "Alice Smith/Acme", 0, 1},
        {"CN=Alice Smith/OU=Sales/O=Acme", "alice smith/sales/acme", 0, 1},
        {"CN=Alice Smith/OU=Sales/O=Acme@acme.com", "Alice Smith/Sales/Acme@ACME.com", 0, 1},
        {"CN=Alice Smith/O=Acme@acme.com", "Alice Smith/Acme@other.com", 1, 0},  // domains differ
        {"CN=Alice Smith/Acme", "Alice Smith/Acme", 0, 0},  // a '/' with no '=' after it
        {"CN=Alice Smith/O=Acme", "Alice Smith/Acm", 0, 0},
        {"alice", "alice@example.com", 1, 1},
        {"alice", "alice@example.com", 0, 0},
        {"alice", "ALICE", 0, 1},   // equal ignoring case
        {"alice", "bob", 1, 0},     // neither has a domain
        {"alice@", "alice@example.com", 1, 0},  // '@' without a domain
        {"alice@example.com", "bob@example.com", 0, 0},
        {"CN=A/O=B", "cn=a/o=b", 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sSameNotesAddress(c.a, c.b, c.domainOptional), c.same) << c.a << " | " << c.b;
        EXPECT_EQ(sSameNotesAddress(c.b, c.a, c.domainOptional), c.same) << c.b << " | " << c.a;
    }
    EXPECT_EQ(sSameNotesAddress(nullptr, "a", 1), 0);
}

TEST(NotesAddress, CompareEmailsNeedsEqualityOrAHierarchicalName)
{
    struct Case {
        const char* a;
        const char* b;
        u32 same;
    } cases[] = {
        {"alice@example.com", "Alice@EXAMPLE.com", 1},
        {"CN=Alice Smith/O=Acme@acme.com", "Alice Smith/Acme@acme.com", 1},
        // Look-alikes the looser Notes trimming would let through.
        {"alice-@example.com", "alice@example.com", 0},
        {"alice@-example.com", "alice@example.com", 0},
        {"alice.@example.com", "alice@example.com", 0},
        {"evilalice@example.com", "alice@example.com", 0},
        {"alice", "alice@example.com", 0},
        {nullptr, "alice@example.com", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QELMailCompareEmails(c.a, c.b), c.same) << (c.a ? c.a : "(null)") << " | " << c.b;
        EXPECT_EQ(QELMailCompareEmails(c.b, c.a), c.same);
    }
}

class MessageAddressesTest : public MailTreeTest {};

TEST_F(MessageAddressesTest, ParsesMailboxListsAndFindsAnAddress)
{
    auto message = Build("From: Alice <alice@example.com>, \"Bob, B.\" <BOB@example.org>\r\n"
                         "To: undisclosed-recipients:;\r\n"
                         "Subject: hi\r\n\r\nbody\r\n");
    ASSERT_TRUE(message);
    QELMIMEMessageMailbox* list = nullptr;
    ASSERT_EQ(QELMailGetMessageAddresses(message.get(), "from", &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->address, "alice@example.com");
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->address, "BOB@example.org");
    QELMIMEMessageFreeMailboxList(list);

    EXPECT_EQ(QELMailMessageAddressContains(message.get(), "From", "bob@EXAMPLE.org"), 1u);
    EXPECT_EQ(QELMailMessageAddressContains(message.get(), "From", "carol@example.org"), 0u);
    EXPECT_EQ(QELMailMessageAddressContains(message.get(), "Cc", "bob@example.org"), 0u);
    EXPECT_EQ(QELMailMessageAddressContains(message.get(), "To", "bob@example.org"), 0u);

    list = reinterpret_cast<QELMIMEMessageMailbox*>(1);
    EXPECT_EQ(QELMailGetMessageAddresses(message.get(), "Cc", &list), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(QELMailGetMessageAddresses(nullptr, "From", &list), kQELError_BadParameters);
    EXPECT_EQ(QELMailGetMessageAddresses(message.get(), nullptr, &list), kQELError_BadParameters);
    // A group is not a mailbox list.
    EXPECT_NE(QELMailGetMessageAddresses(message.get(), "To", &list), 0);
    EXPECT_EQ(list, nullptr);
}

// The committed sender keys, read once for the whole suite.
class KeyMatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(QELNewContext(kQELAPIVersion, &context_), 0);
        db_ = qeltest::ImportArmored(context_, qeltest::ReadOpenPGPFixture("senders.pub.asc"));
        if (db_ == nullptr)
            return;
        evil_ = qeltest::FingerprintOfUserID(db_, "Evil Alice <evilalice@example.com>");
        alice_ = qeltest::FingerprintOfUserID(db_, "Bob Builder <bob@other.org>");
        notes_ = qeltest::FingerprintOfUserID(db_, "Alice Smith <CN=Alice Smith/O=Acme@acme.com>");
        local_ = qeltest::FingerprintOfUserID(db_, "Alice Local <alice>");
        carol_ = qeltest::FingerprintOfUserID(db_, "Carol <carol@sub.example.com>");
        dash_ = qeltest::FingerprintOfUserID(db_, "Dash <alice-@example.com>");
    }
    static void TearDownTestSuite()
    {
        if (db_)
            QELFreeKeyDB(db_);
        if (context_)
            QELFreeContext(context_);
        db_ = nullptr;
        context_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(db_, nullptr); }

    static QELKeyDBObj* Key(const std::string& fingerprint)
    {
        return qeltest::FindKeyByFingerprint(db_, fingerprint);
    }

    static std::string Name(QELKeyDBObj* userID)
    {
        if (userID == nullptr)
            return "";
        char buffer[256] = {};
        u32 length = 0;
        EXPECT_EQ(QELGetKeyDBObjDataProperty(userID, kQELKeyProperty_Name, buffer, sizeof buffer, &length), 0);
        return buffer;
    }

    static inline QELContext* context_ = nullptr;
    static inline QELKeyDB* db_ = nullptr;
    static inline std::string evil_, alice_, notes_, local_, carol_, dash_;
};

TEST_F(KeyMatchTest, SenderTable)
{
    struct Case {
        const char* address;
        const std::string* key;
        u8 exact;
        u8 partial;
        const char* best;  // name of the best user ID, "" for none
        const char* last;  // the last candidate examined
    } cases[] = {
        // The look-alike shares the whole address as an ending: partial only.
        {"alice@example.com", &evil_, 0, 1, "Evil Alice <evilalice@example.com>", "evilalice@example.com"},
        {"bob@example.com", &evil_, 0, 1, "Evil Alice <evilalice@example.com>", "evilalice@example.com"},
        // Exact on the second user ID, ignoring case; the walk stops there.
        {"ALICE@Example.COM", &alice_, 1, 1, "Alice Example <alice@example.com>", "alice@example.com"},
        {"bob@other.org", &alice_, 1, 1, "Bob Builder <bob@other.org>", "bob@other.org"},
        // Sharing only ".com" (or "example.com" after a different label) is nothing.
        {"alice@example.com", &carol_, 0, 0, "", "carol@sub.example.com"},
        {"zed@ample.com", &evil_, 0, 0, "", "evilalice@example.com"},
        // Hierarchical names: the short form matches, the domain is required
        // when the sender has one.
        {"Alice Smith/Acme@acme.com", &notes_, 1, 1, "Alice Smith <CN=Alice Smith/O=Acme@acme.com>",
         "CN=Alice Smith/O=Acme@acme.com"},
        {"Alice Smith/Acme", &notes_, 1, 1, "Alice Smith <CN=Alice Smith/O=Acme@acme.com>",
         "CN=Alice Smith/O=Acme@acme.com"},
        {"Alice Smith/Acme@evil.com", &notes_, 0, 0, "", "CN=Alice Smith/O=Acme@acme.com"},
        {"alice@example.com", &notes_, 0, 0, "", "CN=Alice Smith/O=Acme@acme.com"},
        // A bare local name on the key never stands for an address with a domain.
        {"alice@example.com", &local_, 0, 0, "", "alice"},
        // Trailing punctuation and a near domain are other addresses.
        {"alice@example.com", &dash_, 0, 1, "Dash <alice-@example.com>", "alice@example.co"},
        {"alice-@example.com", &alice_, 0, 1, "Alice Example <alice@example.com>", "alice@example.com"},
        // Neither '.' nor '/': nothing is looked at.
        {"alice@localhost", &alice_, 0, 0, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " against " + *c.key);
        QELKeyDBObj* key = Key(*c.key);
        ASSERT_NE(key, nullptr);
        u8 exact = 9, partial = 9;
        QELKeyDBObj* best = reinterpret_cast<QELKeyDBObj*>(1);
        std::optional<std::string> last = "stale";
        ASSERT_EQ(sMatchEmailToKey(c.address, key, 0, exact, &best, &partial, &last), 0);
        EXPECT_EQ(exact, c.exact);
        EXPECT_EQ(partial, c.partial);
        EXPECT_EQ(Name(best), c.best);
        if (c.last)
            EXPECT_EQ(last.value_or("(none)"), c.last);
        else
            EXPECT_FALSE(last);
    }
}

TEST_F(KeyMatchTest, OptionalOutputsAndBadArguments)
{
    QELKeyDBObj* key = Key(alice_);
    ASSERT_NE(key, nullptr);
    u8 exact = 0;
    EXPECT_EQ(sMatchEmailToKey("alice@example.com", key, 0, exact, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(exact, 1);
    exact = 1;
    EXPECT_EQ(sMatchEmailToKey(nullptr, key, 0, exact, nullptr, nullptr, nullptr), kQELError_BadParameters);
    EXPECT_EQ(exact, 0);
    EXPECT_EQ(sMatchEmailToKey("a@b.c", nullptr, 0, exact, nullptr, nullptr, nullptr), kQELError_BadParameters);
}

TEST_F(KeyMatchTest, SMIMEWithoutCertificatesNeverMatches)
{
    // OpenPGP user IDs carry no certificate: the S/MIME path finds no
    // address, so no sender is ever confirmed by it.
    QELKeyDBObj* key = Key(alice_);
    ASSERT_NE(key, nullptr);
    u8 exact = 9, partial = 9;
    std::optional<std::string> last;
    EXPECT_EQ(sMatchEmailToKey("alice@example.com", key, 1, exact, nullptr, &partial, &last), 0);
    EXPECT_EQ(exact, 0);
    EXPECT_EQ(partial, 0);
    EXPECT_FALSE(last);
}

} // namespace
