// File-transfer connections: a connection takes its record by cookie, the
// peer's headers drive the data phase, and between two users of the product
// the file data travels as Data messages in "QELOFT2" frames.
#include <gtest/gtest.h>

#include <cstring>

#include "im/im_fixture.h"
#include "im/oscar/messages_fixture.h"
#include "im/oscar/oscar_chains.h"
#include "im/oscar/oscar_handlers.h"
#include "im/oscar/peer_fixture.h"

namespace {

using namespace peertest;

constexpr char kCookie[] = "filecoo1";

class OSCARFileTransfer : public OSCARTest {
protected:
    void SetUp() override
    {
        OSCARTest::SetUp();
        ASSERT_EQ(qelNewBuddyList(&aliceList), 0);
        ASSERT_EQ(qelNewBuddyList(&bobList), 0);
        Established(aliceList, "bob", true);
        bob = Established(bobList, "alice", false);
        record = InsertFile(kCookie, "Bob", "alice", aliceList, "plan.pdf");
        ASSERT_EQ(qelReleaseBuddyList(aliceList), 0); // the record holds it now
        alice = Connect();
    }
    void TearDown() override
    {
        alice.reset();
        bobSide.reset();
        qelReleaseBuddyList(bobList);
        OSCARTest::TearDown();
    }

    std::unique_ptr<OSCARConnection> Connect()
    {
        auto connection = std::make_unique<OSCARConnection>(kQELProxyService_OSCARDC);
        connection->host.OnEvent(kQELProxyEvent_IMLog, [this](QELProxyEvent& event) {
            logs.push_back(messagetest::ReadLogLine(event.data.imLog));
            return QELError{0};
        });
        return connection;
    }

    // One unit handed to the connection's file-transfer handling; its bytes
    // afterwards in `out`.
    QELError Unit(OSCARConnection& connection, const std::string& bytes, u8 direction,
                  std::string* out = nullptr)
    {
        QELProxyOSCARCmd* command =
            MakeCommand(connection.context(), bytes, kOSCARStream_FileTransfer, direction);
        const QELError err = sParseOFT2Packet(connection.context(), command);
        if (out != nullptr)
            *out = Bytes(command);
        sFreeOscarCmd(&command);
        return err;
    }

    std::vector<u32> Codes() const
    {
        std::vector<u32> codes;
        for (const auto& line : logs)
            codes.push_back(line.code);
        return codes;
    }

    QELProxyIMBuddyList* aliceList = nullptr;
    QELProxyIMBuddyList* bobList = nullptr;
    QELProxyIMBuddy* bob = nullptr;
    QELProxyOFT2Data* record = nullptr;
    std::unique_ptr<OSCARConnection> alice;
    std::unique_ptr<OSCARConnection> bobSide;
    std::vector<presencetest::LogLine> logs;
    std::vector<QELProxyIMSessionNoticeEvent> notices;
};

TEST_F(OSCARFileTransfer, TheFirstHeaderTakesTheRecordByItsCookie)
{
    alice->host.OnEvent(kQELProxyEvent_IMSessionNotice, [this](QELProxyEvent& event) {
        notices.push_back(event.data.imSessionNotice);
        return QELError{0};
    });
    const std::string header = OFT2({.type = 0x0101, .cookie = kCookie, .fileName = "plan.pdf"});
    alice->host.ClientSends(header);
    EXPECT_EQ(alice->hosted->Run(), 0);
    EXPECT_EQ(alice->host.ServerReceived(), header);
    QELProxyOSCARContext* oscar = alice->oscar();
    EXPECT_EQ(oscar->kind, kOSCARKind_FileTransfer);
    EXPECT_EQ(oscar->connectionRecord, record);
    EXPECT_TRUE(record->taken);
    EXPECT_STREQ(oscar->im.ownScreenName, "alice");
    EXPECT_EQ(oscar->im.buddyList, aliceList);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].service, 4444);
    EXPECT_EQ(notices[0].code, 0u);
    EXPECT_STREQ(notices[0].peerScreenName, "Bob");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].code, 5u);
    EXPECT_EQ(logs[0].args, (std::vector<std::string>{"plan.pdf", "Bob"}));
}

TEST_F(OSCARFileTransfer, ConnectionsWithoutARecord)
{
    const struct {
        const char* what;
        std::string first;
        QELError result; // 2: forwarded, the host relays the rest
    } cases[] = {
        {"an all-zero cookie", OFT2({.cookie = std::string(8, '\0')}), 0},
        {"a header too short to carry a cookie", "OFT2" + U16(12) + U16(0x0101) + "file", 0},
        {"a cookie no record has", OFT2({.cookie = "unknown!"}), 2},
        {"the cookie of a record another connection took", OFT2({.cookie = kCookie}), 2},
    };
    alice->host.ClientSends(OFT2({.cookie = kCookie}));
    ASSERT_EQ(alice->hosted->Run(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto other = Connect();
        other->host.ClientSends(c.first);
        // Ending with 2 reads nothing more: the record stays as it was.
        other->host.ServerSends(
            OFT2({.type = 0x0202, .cookie = c.result == 2 ? kCookie : std::string(8, '\0'), .size = 5}));
        EXPECT_EQ(other->hosted->Run(), c.result);
        EXPECT_EQ(other->oscar()->connectionRecord, nullptr);
        EXPECT_EQ(other->host.ServerReceived(), c.first);
    }
    EXPECT_EQ(record->state, 0u) << "nothing reached the taken record";
}

TEST_F(OSCARFileTransfer, ThePeersHeadersDriveTheDataPhase)
{
    ASSERT_EQ(Unit(*alice, OFT2({.cookie = kCookie}), kQELProxyDirection_FromClient), 0);
    const struct {
        const char* what;
        std::string header;
        u32 state;
        u32 remaining;
        u32 code; // log code, 0 none
    } cases[] = {
        {"acknowledgement", OFT2({.type = 0x0202, .cookie = kCookie, .totalSize = 9000, .size = 1000}), 2, 1000, 11},
        {"done", OFT2({.type = 0x0204, .cookie = kCookie}), 1, 1000, 12},
        {"resume", OFT2({.type = 0x0207, .cookie = kCookie, .size = 1000, .received = 400}), 2, 600, 11},
        {"resume past the end", OFT2({.type = 0x0207, .cookie = kCookie, .size = 1000, .received = 2000}), 2, 0, 11},
        {"prompt", OFT2({.type = 0x0101, .cookie = kCookie}), 2, 0, 10},
        {"an acknowledgement of 63 bytes", OFT2({.type = 0x0202, .cookie = kCookie, .size = 77, .length = 63}), 2, 0, 0},
        {"another type", OFT2({.type = 0x0999, .cookie = kCookie, .size = 77}), 2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        logs.clear();
        std::string out;
        EXPECT_EQ(Unit(*alice, c.header, kQELProxyDirection_FromServer, &out), 0);
        EXPECT_EQ(out, c.header);
        EXPECT_EQ(record->state, c.state);
        EXPECT_EQ(record->bytesRemaining, c.remaining);
        EXPECT_EQ(Codes(), c.code == 0 ? std::vector<u32>{} : std::vector<u32>{c.code});
    }
    EXPECT_EQ(record->totalSize, 0u) << "copied from the last resume";
    EXPECT_EQ(record->fileCount, 1u);
}

TEST_F(OSCARFileTransfer, LogsNameThePeerAndTheHeadersFileNameWithinTheHeader)
{
    ASSERT_EQ(Unit(*alice, OFT2({.cookie = kCookie}), kQELProxyDirection_FromClient), 0);
    const struct {
        const char* what;
        std::string header;
        u8 direction;
        std::vector<std::string> args;
    } cases[] = {
        {"client, name in the header", OFT2({.type = 0x0202, .cookie = kCookie, .fileName = "a.txt"}),
         kQELProxyDirection_FromClient, {"a.txt", "Bob"}},
        {"peer, no NUL before the end", OFT2({.type = 0x0106, .cookie = kCookie, .fileName = "xxxxxxxxx", .length = 200}),
         kQELProxyDirection_FromServer, {"Bob", "xxxxxxxx"}},
        {"peer, no file name field", OFT2({.type = 0x0205, .cookie = kCookie, .length = 64}),
         kQELProxyDirection_FromServer, {"Bob", "plan.pdf"}},
        {"peer, a name past 255 bytes", OFT2({.type = 0x0101, .cookie = kCookie, .fileName = std::string(400, 'n'), .length = 1024}),
         kQELProxyDirection_FromServer, {"Bob", std::string(255, 'n')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        logs.clear();
        EXPECT_EQ(Unit(*alice, c.header, c.direction), 0);
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].args, c.args);
    }
}

// Alice sends 0x30000 bytes: her proxy makes two frames, Bob's restores them.
TEST_F(OSCARFileTransfer, FileDataCrossesAsDataMessagesAndIsRestored)
{
    std::string file(0x30000, '\0');
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>('a' + i % 23);
    const std::string prompt = OFT2({.type = 0x0101, .cookie = kCookie, .totalSize = 0x30000, .size = 0x30000});
    const std::string ack = OFT2({.type = 0x0202, .cookie = kCookie, .totalSize = 0x30000, .size = 0x30000});
    alice->host.ClientSends(prompt);
    alice->host.OnServerWrite([&](std::string_view written) {
        return written == prompt ? ack : std::string();
    });
    alice->host.OnClientWrite([&](std::string_view written) {
        return written == ack ? file : std::string();
    });
    ASSERT_EQ(alice->hosted->Run(), 0);
    EXPECT_EQ(record->state, 1u) << "nothing remains";
    EXPECT_EQ(record->bytesRemaining, 0u);
    const std::string wire = alice->host.ServerReceived();
    ASSERT_EQ(wire.size(), prompt.size() + 0x20000 + 36 + 0x10000 + 36);
    EXPECT_EQ(wire.substr(prompt.size(), 11), "QELOFT2" + U32(0x20000 + 25));
    EXPECT_EQ(wire.substr(prompt.size() + 0x20000 + 36, 11), "QELOFT2" + U32(0x10000 + 25));
    EXPECT_EQ(wire.find(file.substr(0x100, 32)), std::string::npos) << "no plaintext on the wire";

    // Bob's proxy holds a record with the same cookie for its own user.
    InsertFile(kCookie, "alice", "bob", bobList, "plan.pdf");
    bobSide = Connect();
    bobSide->host.ServerSends(wire);
    ASSERT_EQ(bobSide->hosted->Run(), 0);
    EXPECT_STREQ(bobSide->oscar()->im.ownScreenName, "bob");
    EXPECT_EQ(bobSide->host.ClientReceived(), prompt + file);
}

TEST_F(OSCARFileTransfer, UnitsThatPassUnchanged)
{
    std::string out;
    ASSERT_EQ(Unit(*alice, OFT2({.cookie = kCookie}), kQELProxyDirection_FromClient), 0);
    EXPECT_EQ(Unit(*alice, "raw file bytes", kQELProxyDirection_FromClient, &out), 0);
    EXPECT_EQ(out, "raw file bytes") << "a chunk outside the data phase";
    EXPECT_EQ(Unit(*alice, "QELOFT2" + U32(3) + "abc", kQELProxyDirection_FromClient, &out), 0);
    EXPECT_EQ(out, "QELOFT2" + U32(3) + "abc") << "the client's bytes are never decoded";
    // Without an established buddy nothing is protected.
    record->state = 2;
    imtest::LockedBuddy(aliceList, "bob")->state = kQELProxyIMState_PeerReset;
    EXPECT_EQ(Unit(*alice, "raw file bytes", kQELProxyDirection_FromClient, &out), 0);
    EXPECT_EQ(out, "raw file bytes");
}

// How a session can stop protecting while a transfer runs.
struct SessionLoss {
    const char* what;
    void (*lose)(QELProxyIMBuddyList* list, const char* peer);
};

const SessionLoss kLosses[] = {
    {"a Reset of an established session (state 0)",
     [](QELProxyIMBuddyList* list, const char* peer) {
         EXPECT_EQ(qelClearBuddy(imtest::LockedBuddy(list, peer).get()), 0);
     }},
    {"a Reset outside a session (state 4)",
     [](QELProxyIMBuddyList* list, const char* peer) {
         imtest::LockedBuddy buddy(list, peer);
         EXPECT_EQ(qelClearBuddy(buddy.get()), 0);
         buddy->state = kQELProxyIMState_PeerReset;
     }},
    {"protection switched off (the list cleared)",
     [](QELProxyIMBuddyList* list, const char*) { EXPECT_EQ(qelClearBuddyList(list), 0); }},
    {"the peer gone from the list",
     [](QELProxyIMBuddyList* list, const char* peer) {
         EXPECT_EQ(qelRemoveBuddyFromList(list, peer), 0);
     }},
};

// The sender's side: the first chunk leaves protected, then the session is
// lost; the next chunk never reaches the peer, in clear or at all.
TEST_F(OSCARFileTransfer, AProtectedTransferEndsWhenItsSessionIsLost)
{
    std::string file(0x30000, '\0');
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    const std::string prompt = OFT2({.type = 0x0101, .cookie = kCookie, .totalSize = 0x30000, .size = 0x30000});
    const std::string ack = OFT2({.type = 0x0202, .cookie = kCookie, .totalSize = 0x30000, .size = 0x30000});
    ASSERT_EQ(qelRetainBuddyList(aliceList), 0); // past each case's record
    bool first = true;
    for (const SessionLoss& loss : kLosses) {
        SCOPED_TRACE(loss.what);
        if (!first) {
            alice.reset();
            Established(aliceList, "bob", true); // keys and state back
            record = InsertFile(kCookie, "Bob", "alice", aliceList, "plan.pdf");
            alice = Connect();
        }
        first = false;
        notices.clear();
        logs.clear();
        alice->host.OnEvent(kQELProxyEvent_IMSessionNotice, [this](QELProxyEvent& event) {
            notices.push_back(event.data.imSessionNotice);
            return QELError{0};
        });
        alice->host.ClientSends(prompt);
        alice->host.OnServerWrite([&](std::string_view written) {
            if (written == prompt)
                return ack;
            if (written.starts_with("QELOFT2"))
                loss.lose(aliceList, "bob");
            return std::string();
        });
        alice->host.OnClientWrite([&](std::string_view written) {
            return written == ack ? file : std::string();
        });
        EXPECT_EQ(alice->hosted->Run(), kQELError_NotPermitted);
        const std::string wire = alice->host.ServerReceived();
        EXPECT_EQ(wire.size(), prompt.size() + 0x20000 + 36) << "the first chunk only, protected";
        EXPECT_EQ(wire.find(file.substr(0x20100, 32)), std::string::npos);
        EXPECT_EQ(wire.find(file.substr(0x100, 32)), std::string::npos);
        ASSERT_FALSE(logs.empty());
        EXPECT_EQ(logs.back().code, 52u);
        EXPECT_EQ(logs.back().args, std::vector<std::string>{"Bob"});
        ASSERT_FALSE(notices.empty());
        EXPECT_EQ(notices.back().code, 15u);
        EXPECT_EQ(notices.back().service, 4444);
        EXPECT_STREQ(notices.back().peerScreenName, "Bob");
    }
    alice.reset();
    EXPECT_EQ(qelReleaseBuddyList(aliceList), 0);
}

// The receiver's side: the first frame is restored, then Bob's session is
// lost; the next frame is neither restored nor passed on.
TEST_F(OSCARFileTransfer, TheReceiverEndsTooWhenItsSessionIsLost)
{
    const std::string file(0x30000, 'q');
    const std::string prompt = OFT2({.type = 0x0101, .cookie = kCookie, .totalSize = 0x30000, .size = 0x30000});
    const std::string ack = OFT2({.type = 0x0202, .cookie = kCookie, .totalSize = 0x30000, .size = 0x30000});
    alice->host.ClientSends(prompt);
    alice->host.OnServerWrite([&](std::string_view written) { return written == prompt ? ack : std::string(); });
    alice->host.OnClientWrite([&](std::string_view written) { return written == ack ? file : std::string(); });
    ASSERT_EQ(alice->hosted->Run(), 0);
    const std::string wire = alice->host.ServerReceived();

    InsertFile(kCookie, "alice", "bob", bobList, "plan.pdf");
    bobSide = Connect();
    bobSide->host.ServerSends(wire);
    bobSide->host.OnClientWrite([&](std::string_view written) {
        if (written.size() == 0x20000)
            kLosses[0].lose(bobList, "alice");
        return std::string();
    });
    EXPECT_EQ(bobSide->hosted->Run(), kQELError_NotPermitted);
    EXPECT_EQ(bobSide->host.ClientReceived(), prompt + file.substr(0, 0x20000));
    EXPECT_EQ(Codes().back(), 52u);
}

// A record made under a protected session is a protected transfer from its
// first header on; one made without passes unchanged to its end.
TEST_F(OSCARFileTransfer, TheRecordSaysHowATransferStarted)
{
    const std::string prompt = OFT2({.type = 0x0101, .cookie = kCookie, .size = 9});
    const std::string ack = OFT2({.type = 0x0202, .cookie = kCookie, .size = 9});
    const struct {
        const char* what;
        u8 startedProtected;
        QELError result;
        std::string reachesThePeer;
    } cases[] = {
        {"proposed protected", 1, kQELError_NotPermitted, ""},
        {"proposed in clear", 0, 0, prompt},
    };
    ASSERT_EQ(qelRetainBuddyList(aliceList), 0); // past each case's record
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (&c != &cases[0]) {
            alice.reset();
            record = InsertFile(kCookie, "Bob", "alice", aliceList, "plan.pdf");
            alice = Connect();
        }
        record->startedProtected = c.startedProtected;
        kLosses[0].lose(aliceList, "bob"); // before the connection's first unit
        alice->host.ClientSends(prompt);
        alice->host.OnServerWrite([&](std::string_view written) { return written == prompt ? ack : std::string(); });
        EXPECT_EQ(alice->hosted->Run(), c.result);
        EXPECT_EQ(alice->host.ServerReceived(), c.reachesThePeer);
    }
    alice.reset();
    EXPECT_EQ(qelReleaseBuddyList(aliceList), 0);
}

TEST_F(OSCARFileTransfer, ProtectedFramesThatDoNotHoldAMessageFailTheirIntegrity)
{
    ASSERT_EQ(Unit(*alice, OFT2({.cookie = kCookie}), kQELProxyDirection_FromClient), 0);
    std::string tampered = "QELOFT2" + U32(30) + MakeData(alice->context(), bob, "hello");
    tampered.back() ^= 1;
    const struct {
        const char* what;
        std::string frame;
    } cases[] = {
        {"length 0", "QELOFT2" + U32(0)},
        {"a kind other than Data", "QELOFT2" + U32(30) + "\x04" + std::string(29, 'k')},
        {"a body too short for a tag", "QELOFT2" + U32(5) + "\x03" + "abcd"},
        {"a wrong tag", tampered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        EXPECT_EQ(Unit(*alice, c.frame, kQELProxyDirection_FromServer, &out), kQELError_IMSPIntegrity);
        EXPECT_EQ(out, c.frame);
    }
    // Through the loop, the connection ends.
    alice->host.ServerSends("QELOFT2" + U32(0));
    EXPECT_EQ(alice->hosted->Run(), kQELError_IMSPIntegrity);
    EXPECT_EQ(alice->host.ClientReceived(), "");
}

} // namespace
