// The records of pending direct-IM and file-transfer proposals: removal on a
// cancel, the port fix-up of a client's proposal, and their lifetime when
// the main connection ends first or a cancel races the connection that
// takes the record.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "im/buddy/im_live_counts.h"
#include "im/oscar/oscar_chains.h"
#include "im/oscar/oscar_handlers.h"
#include "im/oscar/oscar_port_fixup.h"
#include "im/oscar/peer_fixture.h"

namespace {

using namespace peertest;

class OSCARPeerRecords : public OSCARTest {
protected:
    void SetUp() override
    {
        OSCARTest::SetUp();
        startODC2 = qelOSCARLiveRecords().odc2Data;
        startOFT2 = qelOSCARLiveRecords().oft2Data;
        startLists = qelIMLiveBuddyLists();
        main = std::make_unique<OSCARConnection>();
        login = InsertLogin("alice", Cookie('m'));
        main->oscar()->connectionRecord = login;
        main->oscar()->kind = kOSCARKind_BOS;
        list = login->buddyList;
    }
    void TearDown() override
    {
        main.reset();
        OSCARTest::TearDown();
    }

    std::vector<QELProxyODC2Data*> Chain()
    {
        std::vector<QELProxyODC2Data*> records;
        for (QELProxyODC2Data* r = odc2DataChain; r != nullptr; r = r->next) {
            EXPECT_EQ(r->next == nullptr || r->next->prev == r, true);
            records.push_back(r);
        }
        return records;
    }

    i64 startODC2 = 0, startOFT2 = 0, startLists = 0;
    std::unique_ptr<OSCARConnection> main;
    QELProxyOSCARAuthData* login = nullptr;
    QELProxyIMBuddyList* list = nullptr;
};

const u8* Bytes8(const char* cookie)
{
    return reinterpret_cast<const u8*>(cookie);
}

TEST_F(OSCARPeerRecords, ACancelRemovesTheFirstUntakenRecordWithItsCookie)
{
    QELProxyODC2Data* a = InsertDirectIM("cookie-a", "Bob", "alice", list);
    QELProxyODC2Data* b1 = InsertDirectIM("cookie-b", "Bob", "alice", list);
    QELProxyODC2Data* b2 = InsertDirectIM("cookie-b", "Carol", "alice", list);
    QELProxyODC2Data* c = InsertDirectIM("cookie-c", "Bob", "alice", list);

    OSCARConnection unattached(kQELProxyService_OSCARDC);
    EXPECT_EQ(sRemoveODC2DataByCookie(unattached.context(), Bytes8("cookie-a")), kQELError_BadParameters);
    EXPECT_EQ(sRemoveODC2DataByCookie(main->context(), Bytes8("nomatch!")), 0);
    EXPECT_EQ(Chain(), (std::vector<QELProxyODC2Data*>{a, b1, b2, c}));

    EXPECT_EQ(sRemoveODC2DataByCookie(main->context(), Bytes8("cookie-b")), 0);
    EXPECT_EQ(Chain(), (std::vector<QELProxyODC2Data*>{a, b2, c})) << "only the first";
    b2->taken = 1;
    EXPECT_EQ(sRemoveODC2DataByCookie(main->context(), Bytes8("cookie-b")), 0);
    EXPECT_EQ(Chain(), (std::vector<QELProxyODC2Data*>{a, b2, c})) << "a taken one is its connection's";
    EXPECT_EQ(sRemoveODC2DataByCookie(main->context(), Bytes8("cookie-a")), 0);
    EXPECT_EQ(sRemoveODC2DataByCookie(main->context(), Bytes8("cookie-c")), 0);
    EXPECT_EQ(Chain(), (std::vector<QELProxyODC2Data*>{b2}));
    EXPECT_EQ(qelOSCARLiveRecords().odc2Data, startODC2 + 1);

    Seams::failLock = &s_mutexODC2Data;
    EXPECT_EQ(sRemoveODC2DataByCookie(main->context(), Bytes8("cookie-b")), kQELError_LockFailed);
    Seams::failLock = nullptr;
    EXPECT_EQ(main->oscar()->connectionRecord, login) << "the caller's own record stays";
}

// The proposal's inner TLVs in a command; the fix-up's view of them.
struct FixupCase {
    const char* what;
    std::string tlvs;
    QELError answer;      // the host's
    std::string answered; // the port field as the host leaves it (network order)
    QELError result;
    bool raised;
    std::string after;    // the TLVs afterwards
    u32 address;          // out, 0xAAAAAAAA untouched
    u16 port;             // out, 0xBBBB untouched
};

TEST_F(OSCARPeerRecords, ThePortFixup)
{
    const std::string addr = Tlv(2, U32(0x0A000001));
    const std::string hostPort = "\x12\x34";
    const FixupCase cases[] = {
        {"address, port and check", addr + Tlv(5, U16(5190)) + Tlv(0x17, U16(~5190 & 0xFFFF)), 0, hostPort, 0, true,
         addr + Tlv(5, U16(0x1234)) + Tlv(0x17, U16(~0x1234 & 0xFFFF)), 0x0A000001, 5190},
        {"no address, no check", Tlv(5, U16(4443)), 0, hostPort, 0, true, Tlv(5, U16(0x1234)), 0, 4443},
        {"no port", addr + Tlv(0x17, U16(1)), 0, hostPort, 0, false, addr + Tlv(0x17, U16(1)), 0xAAAAAAAA, 0xBBBB},
        {"the host refuses", addr + Tlv(5, U16(5190)), 7, hostPort, 7, true, addr + Tlv(5, U16(5190)), 0xAAAAAAAA, 0xBBBB},
        {"a port of 1 byte", Tlv(5, "p"), 0, hostPort, 0, false, Tlv(5, "p"), 0xAAAAAAAA, 0xBBBB},
        {"an address of 3 bytes", Tlv(2, "abc") + Tlv(5, U16(5190)), 0, hostPort, 0, false, Tlv(2, "abc") + Tlv(5, U16(5190)), 0xAAAAAAAA, 0xBBBB},
        {"a check of 1 byte", Tlv(5, U16(5190)) + Tlv(0x17, "c"), 0, hostPort, 0, false, Tlv(5, U16(5190)) + Tlv(0x17, "c"), 0xAAAAAAAA, 0xBBBB},
    };
    for (const FixupCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<QELProxyIMDirectConnectEvent> seen;
        main->host.OnEvent(kQELProxyEvent_IMDirectConnectPort, [&](QELProxyEvent& event) {
            seen.push_back(event.data.imDirectConnect);
            std::memcpy(&event.data.imDirectConnect.port, c.answered.data(), 2);
            return c.answer;
        });
        QELProxyOSCARCmd* command = MakeCommand(main->context(), c.tlvs, kOSCARStream_Other);
        ASSERT_EQ(qelOSCARLoadTlvs(main->context(), command, 0, 0xFFFF), 0);
        u32 address = 0xAAAAAAAA;
        u16 port = 0xBBBB;
        EXPECT_EQ(sFixupODC2PortAndIP(main->context(), Bytes8("fixcook1"), command->tlvs, &address, &port), c.result);
        EXPECT_EQ(Bytes(command), c.after);
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(port, c.port);
        ASSERT_EQ(seen.size(), c.raised ? 1u : 0u);
        if (c.raised) {
            EXPECT_EQ(seen[0].direction, kQELProxyDirection_FromClient);
            EXPECT_EQ(seen[0].address, c.address == 0xAAAAAAAA ? 0x0A000001u : c.address);
            EXPECT_EQ(std::memcmp(seen[0].cookie, "fixcook1", 8), 0);
        }
        sFreeOscarCmd(&command);
    }
    main->host.OnEvent(kQELProxyEvent_IMDirectConnectPort, [](QELProxyEvent&) { return QELError{0}; });
}

// The main connection signs off with both kinds of record pending; the peer
// connections take them later on threads of their own.
TEST_F(OSCARPeerRecords, RecordsOutliveTheMainConnection)
{
    Established(list, "bob", true);
    InsertDirectIM("dircook1", "Bob", "alice", list);
    InsertFile("filecoo1", "Bob", "alice", list);
    list = nullptr;
    main.reset(); // frees the login record, and with it its list hold
    auto take = [](std::string first, u32 kind) -> std::string {
        OSCARConnection peer(kQELProxyService_OSCARDC);
        peer.host.ClientSends(first);
        EXPECT_EQ(peer.hosted->Run(), 0);
        EXPECT_EQ(peer.oscar()->kind, kind);
        EXPECT_STREQ(peer.oscar()->im.ownScreenName, "alice");
        EXPECT_TRUE(peer.oscar()->im.buddyList != nullptr &&
                    qelBuddyInList(peer.oscar()->im.buddyList, "bob"));
        return peer.host.ServerReceived();
    };
    std::string direct, file;
    std::thread one([&] { direct = take(ODC2("dircook1", "secret words"), kOSCARKind_DirectIM); });
    std::thread two([&] { file = take(OFT2({.cookie = "filecoo1"}), kOSCARKind_FileTransfer); });
    one.join();
    two.join();
    EXPECT_EQ(direct.find("secret words"), std::string::npos) << "still protected";
    EXPECT_EQ(file, OFT2({.cookie = "filecoo1"}));
    EXPECT_EQ(qelOSCARLiveRecords().odc2Data, startODC2);
    EXPECT_EQ(qelOSCARLiveRecords().oft2Data, startOFT2);
    EXPECT_EQ(qelIMLiveBuddyLists(), startLists) << "the last holder freed the list";
}

TEST_F(OSCARPeerRecords, ACancelRacingTheConnectionThatTakesTheRecord)
{
    Established(list, "bob", true);
    int taken = 0, cancelled = 0;
    for (int round = 0; round < 200; ++round) {
        char cookie[9];
        std::snprintf(cookie, sizeof cookie, "race%04d", round);
        QELProxyODC2Data* record = InsertDirectIM(cookie, "Bob", "alice", list);
        QELError ran = -1;
        bool tookIt = false;
        std::thread peer([&] {
            OSCARConnection connection(kQELProxyService_OSCARDC);
            connection.host.ClientSends(ODC2(cookie, "hello"));
            ran = connection.hosted->Run();
            tookIt = connection.oscar()->connectionRecord == record;
        });
        std::thread cancel([&] {
            EXPECT_EQ(sRemoveODC2DataByCookie(main->context(), Bytes8(cookie)), 0);
        });
        peer.join();
        cancel.join();
        // Either the connection took it (and freed it at its end) or the
        // cancel removed it first and the connection was relayed.
        EXPECT_EQ(ran, tookIt ? 0 : 2) << round;
        (tookIt ? taken : cancelled)++;
        EXPECT_EQ(qelOSCARLiveRecords().odc2Data, startODC2) << round;
    }
    RecordProperty("taken", taken);
    RecordProperty("cancelled", cancelled);
}

} // namespace
