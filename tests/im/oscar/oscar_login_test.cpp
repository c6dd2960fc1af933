// Logins across connections: the login connection records the cookie and
// points the client at port 5190, redirects and migration keep the login's
// record and list, and nothing of a login is lost or leaked.
#include <gtest/gtest.h>

#include <cstring>

#include "im/buddy/im_live_counts.h"
#include "im/oscar/login_frames.h"
#include "im/oscar/oscar_chains.h"

namespace {

using namespace oscartest;

class OSCARLogin : public OSCARTest {
protected:
    void SetUp() override
    {
        OSCARTest::SetUp();
        lists = qelIMLiveBuddyLists();
        logins = qelOSCARLiveRecords().authData;
    }
    void TearDown() override
    {
        EndAll(); // before the layer's cleanup
        OSCARTest::TearDown();
    }
    // A connection that runs the scripted bytes; kept until the test frees it.
    OSCARConnection& Run(const std::string& client, const std::string& server, QELError expected = 0)
    {
        connections.push_back(std::make_unique<OSCARConnection>());
        OSCARConnection& connection = *connections.back();
        connection.host.ClientSends(client);
        connection.host.ServerSends(server);
        EXPECT_EQ(connection.hosted->Run(), expected);
        return connection;
    }
    size_t ChainLength() const
    {
        size_t count = 0;
        for (QELProxyOSCARAuthData* r = authDataChain; r != nullptr; r = r->next)
            ++count;
        return count;
    }
    void EndAll() { connections.clear(); }

    i64 lists = 0;
    i64 logins = 0;
    std::vector<std::unique_ptr<OSCARConnection>> connections;
};

TEST_F(OSCARLogin, TheLoginReplyPointsTheClientAtPort5190)
{
    const std::string cookie = Cookie('c');
    const std::string reply = LoginReply("Alice", "bos.example.net:443", cookie, Tlv(0x11, "alice@example.com"));
    OSCARConnection& login = Run(LoginRequest("Alice", "secret-password"), reply);
    const std::string forwarded = login.host.ClientReceived();
    ASSERT_EQ(forwarded.size(), reply.size() + 1);
    EXPECT_EQ(forwarded.substr(4, 2), U16(static_cast<u16>(reply.size() - 6 + 1))) << "FLAP length + 1";
    EXPECT_NE(forwarded.find(Tlv(5, "bos.example.net:5190")), std::string::npos);
    ASSERT_EQ(ChainLength(), 1u);
    QELProxyOSCARAuthData* record = authDataChain;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record->cookie), record->cookieLength), cookie);
    EXPECT_STREQ(record->screenName, "Alice");
    EXPECT_STREQ(record->emailAddress, "alice@example.com");
    EXPECT_STREQ(record->clientIDString, "test client 1.0");
    EXPECT_STREQ(record->country, "us");
    EXPECT_EQ(record->clientID, 0x109);
    EXPECT_TRUE(qelBuddyInList(record->buddyList, "Alice"));
    EXPECT_EQ(login.oscar()->kind, kOSCARKind_Login);
    // The BOS connection signs on with the cookie and takes the login over.
    OSCARConnection& bos = Run(SignOn(Tlv(6, cookie)), "");
    EXPECT_EQ(bos.oscar()->kind, kOSCARKind_BOS);
    EXPECT_EQ(bos.oscar()->im.buddyList, record->buddyList);
    EndAll();
    EXPECT_EQ(ChainLength(), 0u);
    EXPECT_EQ(qelIMLiveBuddyLists(), lists);
    EXPECT_EQ(qelOSCARLiveRecords().authData, logins);
}

TEST_F(OSCARLogin, AddressesThatStayAsTheyAre)
{
    const struct {
        const char* what;
        std::string address;
    } cases[] = {
        {"255 bytes", std::string(251, 'h') + ":443"},
        {"no port", "bos.example.net"},
        {"already 5190", "bos.example.net:5190"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string reply = LoginReply("Alice", c.address, Cookie('d'));
        OSCARConnection& login = Run("", reply);
        EXPECT_TRUE(login.host.ClientReceived().substr(6) == reply.substr(6)) << "unchanged";
        EndAll();
        ASSERT_EQ(QELProxyLibCleanup(), 0);
        ASSERT_EQ(QELProxyLibInit(), 0);
    }
}

TEST_F(OSCARLogin, AFailedLoginIsForwardedAndLeavesNothing)
{
    const std::string reply = Flap(2, 3, Snac(0x17, 3, Tlv(1, "Alice") + Tlv(8, U16(5)) + Tlv(4, "http://x")));
    OSCARConnection& login = Run(LoginRequest("Alice", "wrong"), reply);
    EXPECT_EQ(login.host.ClientReceived().substr(6), reply.substr(6)) << "byte for byte";
    EXPECT_EQ(ChainLength(), 0u);
    EXPECT_EQ(qelIMLiveBuddyLists(), lists + 1) << "the request's record and list";
    EndAll();
    EXPECT_EQ(qelIMLiveBuddyLists(), lists);
    EXPECT_EQ(qelOSCARLiveRecords().authData, logins);
}

TEST_F(OSCARLogin, AnEmptyScreenNameIsIgnored)
{
    Run(LoginRequest("", "pw"), LoginReply("", "bos:5190", Cookie('e')));
    ASSERT_EQ(ChainLength(), 1u);
    EXPECT_EQ(authDataChain->screenName, nullptr);
    EXPECT_EQ(authDataChain->buddyList, nullptr);
    EXPECT_STREQ(connections.back()->oscar()->im.ownScreenName, "");
}

TEST_F(OSCARLogin, TheOlderReplyReadsItsWholePayload)
{
    // The last TLV is a 5-byte e-mail address.
    const std::string tlvs = Tlv(1, "Alice") + Tlv(5, "bos.example.net:5190") + Tlv(6, Cookie('o')) +
                             Tlv(0x11, "a@b.c");
    Run("", OldLoginReply(tlvs));
    ASSERT_EQ(ChainLength(), 1u);
    EXPECT_STREQ(authDataChain->emailAddress, "a@b.c");
    EXPECT_STREQ(authDataChain->screenName, "Alice");
}

TEST_F(OSCARLogin, TheOtherReply)
{
    std::vector<std::string> args;
    connections.push_back(std::make_unique<OSCARConnection>());
    OSCARConnection& login = *connections.back();
    login.host.OnEvent(kQELProxyEvent_IMLog, [&args](QELProxyEvent& event) {
        if (event.data.imLog.code == 1)
            for (int i = 0; i < 3; ++i)
                args.push_back(va_arg(*event.data.imLog.args, const char*));
        return QELError{0};
    });
    login.host.ServerSends(OtherReply("Carol", Tlv(6, Cookie('t'))));
    EXPECT_EQ(login.hosted->Run(), 0);
    EXPECT_EQ(login.oscar()->kind, kOSCARKind_Login);
    ASSERT_EQ(ChainLength(), 1u);
    EXPECT_STREQ(authDataChain->screenName, "Carol");
    EXPECT_EQ(args, (std::vector<std::string>{"Carol", "unknown", ""}));
    // A name that runs past the payload is not taken.
    EndAll();
    OSCARConnection& other = Run("", Flap(2, 6, Snac(0x5358, 0x62, U16(0) + std::string(1, '\x40') + "Dave")));
    EXPECT_STREQ(other.oscar()->im.ownScreenName, "");
}

TEST_F(OSCARLogin, RedirectsToTheIconService)
{
    InsertLogin("Alice", Cookie('a'));
    OSCARConnection& bos = Run(SignOn(Tlv(6, Cookie('a'))), Redirect(0x10, "[::1]:443", Cookie('s', 32)));
    EXPECT_NE(bos.host.ClientReceived().find(Tlv(5, "[::1]:5190")), std::string::npos)
        << "cut at the last ':'";
    OSCARConnection& icons = Run(SignOn(Tlv(6, Cookie('s', 32))), "");
    EXPECT_EQ(icons.oscar()->kind, kOSCARKind_IconService);
    EXPECT_EQ(icons.oscar()->im.buddyList, bos.oscar()->im.buddyList);
    EXPECT_STREQ(icons.oscar()->im.ownScreenName, "Alice");
    EndAll();
    EXPECT_EQ(qelIMLiveBuddyLists(), lists);
}

TEST_F(OSCARLogin, RequestedBOSConnections)
{
    // The client asks for the BOS service; the record waits for the redirect.
    const std::string request = Flap(2, 9, Snac(1, 4, U16(1) + Tlv(1, "Alice"), 0, 0x01020304));
    Run(request, "");
    ASSERT_EQ(ChainLength(), 1u);
    EXPECT_EQ(authDataChain->cookieLength, 4u);
    // A record whose cookie only begins with the request id is not it.
    InsertLogin("Other", U32(0x01020304) + "tail");
    // A redirect for another family changes nothing; one without TLV 6 drops it.
    Run("", Redirect(0x0002, "x:5190", Cookie('r'), 0x01020304));
    EXPECT_EQ(ChainLength(), 2u);
    Run("", Redirect(0x0001, "x:5190", "", 0x01020304, false));
    ASSERT_EQ(ChainLength(), 1u);
    EXPECT_STREQ(authDataChain->screenName, "Other");
    // A redirect with TLV 6 gives the requested record its cookie.
    Run(request, "");
    Run("", Redirect(0x0001, "bos:5190", Cookie('n'), 0x01020304));
    OSCARConnection& bos = Run(SignOn(Tlv(6, Cookie('n'))), "");
    EXPECT_EQ(bos.oscar()->kind, kOSCARKind_BOS);
    EXPECT_STREQ(bos.oscar()->im.ownScreenName, "Alice");
}

TEST_F(OSCARLogin, MigrationKeepsTheLoginAndItsList)
{
    InsertLogin("Alice", Cookie('a'));
    OSCARConnection& first = Run(SignOn(Tlv(6, Cookie('a'))), Migration({0x0001, 0x0004}, Cookie('m')));
    QELProxyIMBuddyList* list = first.oscar()->im.buddyList;
    EXPECT_EQ(first.oscar()->connectionRecord, nullptr) << "the record stays in the chain";
    ASSERT_EQ(ChainLength(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(authDataChain->cookie), authDataChain->cookieLength), Cookie('m'));
    OSCARConnection& second = Run(SignOn(Tlv(6, Cookie('m'))), "");
    EXPECT_EQ(second.oscar()->kind, kOSCARKind_BOS);
    EXPECT_EQ(second.oscar()->im.buddyList, list) << "the same list";
    // A migration without the messaging family changes nothing.
    Run("", "");
    EndAll();
    EXPECT_EQ(ChainLength(), 0u);
    EXPECT_EQ(qelIMLiveBuddyLists(), lists) << "the list and its SDK context went with the last holder";
    EXPECT_EQ(qelOSCARLiveRecords().authData, logins);
}

TEST_F(OSCARLogin, AMigrationOfOtherFamiliesChangesNothing)
{
    InsertLogin("Alice", Cookie('a'));
    OSCARConnection& bos = Run(SignOn(Tlv(6, Cookie('a'))), Migration({0x0001, 0x0013}, Cookie('m')));
    EXPECT_NE(bos.oscar()->connectionRecord, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(authDataChain->cookie), authDataChain->cookieLength), Cookie('a'));
}

} // namespace
