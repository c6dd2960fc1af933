// Direct-IM frames: the connection finds its proposal by cookie, and the
// payloads between two users of the product travel as IMSP Data messages.
#include <gtest/gtest.h>

#include <cstring>

#include "im/im_fixture.h"
#include "im/imsp/imsp.h"
#include "im/oscar/oscar_chains.h"
#include "im/oscar/peer_fixture.h"

namespace {

using namespace peertest;

class OSCARDirectIM : public OSCARTest {
protected:
    void SetUp() override
    {
        OSCARTest::SetUp();
        ASSERT_EQ(qelNewBuddyList(&aliceList), 0);
        ASSERT_EQ(qelNewBuddyList(&bobList), 0);
        Established(aliceList, "bob", true);
        bob = Established(bobList, "alice", false);
        ASSERT_EQ(qelNewODC2Data(&proposal), 0);
        proposal->cookie = qelOSCARGlobalCopy(kCookie, 8);
        proposal->peerScreenName = reinterpret_cast<char*>(qelOSCARGlobalCopy("Bob", 3));
        std::strcpy(proposal->ownScreenName, "alice");
        proposal->address = 0x7F000001;
        proposal->port = 4443;
        ASSERT_EQ(qelRecordHoldList(proposal->buddyList, aliceList), 0);
        ASSERT_EQ(qelReleaseBuddyList(aliceList), 0); // the proposal holds it now
        ASSERT_EQ(sInsertODC2Data(proposal), 0);
        connection = std::make_unique<OSCARConnection>(kQELProxyService_OSCARDC);
        host().OnEvent(kQELProxyEvent_IMLog, [this](QELProxyEvent& event) {
            logs.push_back(event.data.imLog.code);
            return QELError{0};
        });
    }
    void TearDown() override
    {
        connection.reset();
        qelReleaseBuddyList(bobList);
        OSCARTest::TearDown();
    }
    qeltest::TestHost& host() { return connection->host; }

    // What Bob's proxy sends: a Data message in Bob's direction.
    std::string FromBob(const std::string& text)
    {
        u8* message = nullptr;
        u32 length = 0;
        EXPECT_EQ(qelGenerateIMSPSymmetricallyEncryptedMessage(connection->context(), bob,
                                                               reinterpret_cast<const u8*>(text.data()),
                                                               static_cast<u32>(text.size()), &message, &length),
                  0);
        std::string bytes(reinterpret_cast<char*>(message), length);
        QELFreeData(message);
        return bytes;
    }

    // What Bob's proxy reads of a protected payload.
    std::string AtBob(const std::string& payload)
    {
        u8* text = nullptr;
        u32 length = 0;
        EXPECT_EQ(qelDecodeIMSPSymmetricallyEncryptedMessage(connection->context(), bob,
                                                             reinterpret_cast<const u8*>(payload.data()) + 1,
                                                             static_cast<u32>(payload.size() - 1), &text, &length),
                  0);
        std::string bytes(reinterpret_cast<char*>(text), length);
        QELFreeData(text);
        return bytes;
    }

    static constexpr char kCookie[9] = "cookie42";
    QELProxyIMBuddyList* aliceList = nullptr;
    QELProxyIMBuddyList* bobList = nullptr;
    QELProxyIMBuddy* bob = nullptr;
    QELProxyODC2Data* proposal = nullptr;
    std::unique_ptr<OSCARConnection> connection;
    std::vector<u32> logs;
    std::vector<QELProxyIMSessionNoticeEvent> notices;
    std::vector<QELProxyIMDirectConnectEvent> packets;
};

TEST_F(OSCARDirectIM, PayloadsAreProtectedBothWays)
{
    host().OnEvent(kQELProxyEvent_IMSessionNotice, [this](QELProxyEvent& event) {
        notices.push_back(event.data.imSessionNotice);
        return QELError{0};
    });
    const std::string reply = ODC2(kCookie, FromBob("hi alice"));
    std::string tampered = ODC2(kCookie, FromBob("tampered"));
    tampered.back() ^= 1;
    host().ClientSends(ODC2(kCookie, "hello bob"));
    host().ServerSends(reply + tampered);
    EXPECT_EQ(connection->hosted->Run(), 0);
    QELProxyOSCARContext* oscar = connection->oscar();
    EXPECT_EQ(oscar->kind, kOSCARKind_DirectIM);
    EXPECT_EQ(oscar->connectionRecord, proposal);
    EXPECT_STREQ(oscar->im.ownScreenName, "alice");
    EXPECT_EQ(oscar->im.buddyList, aliceList);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].service, 4443);
    EXPECT_STREQ(notices[0].peerScreenName, "Bob");
    // The client's payload reached the peer protected.
    const std::string sent = connection->host.ServerReceived();
    ASSERT_EQ(sent.size(), 48u + 9 + 25);
    EXPECT_EQ(sent.substr(28, 4), U32(9 + 25));
    EXPECT_EQ(sent[48], 3);
    EXPECT_EQ(AtBob(sent.substr(48)), "hello bob");
    // The peer's reached the client in the clear; the tampered one as it came.
    const std::string received = connection->host.ClientReceived();
    ASSERT_EQ(received.size(), 48u + 8 + tampered.size());
    EXPECT_EQ(received.substr(48, 8), "hi alice");
    EXPECT_EQ(received.substr(28, 4), U32(8));
    EXPECT_EQ(received.substr(56), tampered);
    EXPECT_EQ(logs, (std::vector<u32>{13, 14, 15}));
    EXPECT_EQ(host().Count(kQELProxyEvent_IMDirectConnectPacket), 0u)
        << "only for a first frame that comes from the peer";
    connection.reset();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].code, 3u) << "the connection ended";
}

// A direct IM that crossed protected, or whose proposal was made under a
// protected session, ends when the session is lost; the frame that met the
// loss goes nowhere.
TEST_F(OSCARDirectIM, AProtectedDirectIMEndsWhenItsSessionIsLost)
{
    host().OnEvent(kQELProxyEvent_IMSessionNotice, [this](QELProxyEvent& event) {
        notices.push_back(event.data.imSessionNotice);
        return QELError{0};
    });
    const struct {
        const char* what;
        u8 startedProtected;
        bool firstPasses; // the loss comes after the first frame
    } cases[] = {
        {"after a protected frame", 0, true},
        {"before any frame, proposed protected", 1, false},
    };
    ASSERT_EQ(qelRetainBuddyList(aliceList), 0); // past each case's record
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (&c != &cases[0]) {
            connection = std::make_unique<OSCARConnection>(kQELProxyService_OSCARDC);
            host().OnEvent(kQELProxyEvent_IMLog, [this](QELProxyEvent& event) {
                logs.push_back(event.data.imLog.code);
                return QELError{0};
            });
            host().OnEvent(kQELProxyEvent_IMSessionNotice, [this](QELProxyEvent& event) {
                notices.push_back(event.data.imSessionNotice);
                return QELError{0};
            });
            Established(aliceList, "bob", true);
            proposal = InsertDirectIM(kCookie, "Bob", "alice", aliceList);
        }
        proposal->startedProtected = c.startedProtected;
        logs.clear();
        notices.clear();
        const auto lose = [this] {
            imtest::LockedBuddy buddy(aliceList, "bob");
            EXPECT_EQ(qelClearBuddy(buddy.get()), 0);
            buddy->state = kQELProxyIMState_PeerReset;
        };
        if (!c.firstPasses)
            lose();
        host().ClientSends(ODC2(kCookie, "first words"));
        host().OnServerWrite([&](std::string_view) {
            lose();
            return ODC2(kCookie, "");
        });
        EXPECT_EQ(connection->hosted->Run(), kQELError_NotPermitted);
        const std::string sent = host().ServerReceived();
        EXPECT_EQ(sent.find("first words"), std::string::npos);
        EXPECT_EQ(sent.size(), c.firstPasses ? 48u + 11 + 25 : 0u);
        EXPECT_EQ(host().ClientReceived(), "") << "the peer's frame after the loss";
        EXPECT_EQ(logs.back(), 51u);
        ASSERT_FALSE(notices.empty());
        EXPECT_EQ(notices.back().code, 15u);
        EXPECT_EQ(notices.back().service, kQELProxyService_OSCARDC);
    }
    connection.reset();
    EXPECT_EQ(qelReleaseBuddyList(aliceList), 0);
}

TEST_F(OSCARDirectIM, TheHostMayDropThePeersFirstFrame)
{
    host().OnEvent(kQELProxyEvent_IMDirectConnectPacket, [this](QELProxyEvent& event) {
        packets.push_back(event.data.imDirectConnect);
        return QELError{2};
    });
    host().ServerSends(ODC2(kCookie, "") + ODC2(kCookie, ""));
    EXPECT_EQ(connection->hosted->Run(), 0);
    EXPECT_EQ(host().ClientReceived(), ODC2(kCookie, "")) << "the second one passes";
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].address, 0x7F000001u);
    EXPECT_EQ(packets[0].port, 4443);
    EXPECT_EQ(std::memcmp(packets[0].cookie, kCookie, 8), 0);
}

TEST_F(OSCARDirectIM, CookiesThatFindNoProposal)
{
    host().ClientSends(ODC2(std::string(8, '\0'), "plain"));
    EXPECT_EQ(connection->hosted->Run(), 0);
    EXPECT_EQ(connection->oscar()->connectionRecord, nullptr) << "no link for an all-zero cookie";
    EXPECT_EQ(host().ServerReceived(), ODC2(std::string(8, '\0'), "plain"));
    // A buddy without the product, or a proposal made while protection was
    // off: the frame goes on and the host relays the rest (2).
    connection = std::make_unique<OSCARConnection>(kQELProxyService_OSCARDC);
    host().ClientSends(ODC2("unknown!", "plain") + ODC2("unknown!", "more"));
    EXPECT_EQ(connection->hosted->Run(), 2);
    EXPECT_EQ(host().ServerReceived(), ODC2("unknown!", "plain"));
    EXPECT_EQ(connection->oscar()->connectionRecord, nullptr);
}

TEST_F(OSCARDirectIM, ATakenRecordBelongsToItsConnection)
{
    OSCARConnection main;
    main.oscar()->connectionRecord = InsertLogin("alice", Cookie('m'));
    main.oscar()->kind = kOSCARKind_BOS;
    host().ClientSends(ODC2(kCookie, "first"));
    EXPECT_EQ(connection->hosted->Run(), 0);
    ASSERT_EQ(connection->oscar()->connectionRecord, proposal);
    // A second connection with the same cookie does not find it.
    OSCARConnection second(kQELProxyService_OSCARDC);
    second.host.ServerSends(ODC2(kCookie, "plain"));
    EXPECT_EQ(second.hosted->Run(), 2);
    EXPECT_EQ(second.host.ClientReceived(), ODC2(kCookie, "plain"));
    // A cancel leaves it to its connection, which frees it at its end.
    const i64 before = qelOSCARLiveRecords().odc2Data;
    EXPECT_EQ(sRemoveODC2DataByCookie(main.context(), reinterpret_cast<const u8*>(kCookie)), 0);
    EXPECT_EQ(qelOSCARLiveRecords().odc2Data, before);
    EXPECT_EQ(proposal->cookie[0], 'c');
    connection.reset();
    EXPECT_EQ(qelOSCARLiveRecords().odc2Data, before - 1);
}

} // namespace
