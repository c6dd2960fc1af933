// Rendezvous proposals between two proxies of the product through the relay
// that plays the server: direct-IM proposals and their cancels, the port the
// host chooses, row-25 proposals pointed at the local host, file proposals
// with protected invitations and sizes, and malformed proposals that pass
// on unchanged.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <map>

#include "core/text/byte_order.h"
#include "im/im_fixture.h"
#include "im/imsp/imsp.h"
#include "im/oscar/messages_fixture.h"
#include "im/oscar/oscar_caps.h"
#include "im/oscar/oscar_chains.h"
#include "im/oscar/oscar_messages.h"
#include "im/oscar/oscar_records.h"
#include "im/oscar/oscar_rendezvous.h"
#include "im/oscar/oscar_service.h"

namespace {

using namespace messagetest;

const std::string kCookie = "RDV-CK01";

std::string Tlv5(u16 requestType, u32 row, const std::string& inner,
                 const std::string& cookie = kCookie)
{
    return U16(requestType) + cookie + Identifier(row) + inner;
}

std::string ClientRdv(const std::string& peer, const std::string& tlv5,
                      const std::string& cookie = kCookie)
{
    return Flap(2, 1, Snac(4, 6, cookie + U16(2) + U8(static_cast<u8>(peer.size())) + peer +
                                     Tlv(5, tlv5), 0, 0x4242));
}

std::string ServerRdv(const std::string& sender, const std::string& tlv5,
                      const std::string& cookie = kCookie)
{
    return Flap(2, 1, Snac(4, 7, cookie + U16(2) + U8(static_cast<u8>(sender.size())) + sender +
                                     U16(0) + U16(0) + Tlv(5, tlv5), 0, 0x4343));
}

// File information: kind, file count, total size, name.
std::string FileInfo(u32 size, const std::string& name = "notes.txt", u16 count = 1)
{
    return Tlv(0x2711, U16(1) + U16(count) + U32(size) + name + '\0');
}

u16 Get16(const std::string& value)
{
    return QELEndianToUInt16(0, reinterpret_cast<const u8*>(value.data()));
}

u32 Get32(const std::string& value, size_t at = 0)
{
    return QELEndianToUInt32(0, reinterpret_cast<const u8*>(value.data()) + at);
}

// The inner TLVs of an ICBM's rendezvous (first of each type).
std::map<u16, std::string> Inner(const std::string& flap)
{
    std::map<u16, std::string> inner;
    const u16 subtype = Get16(flap.substr(8));
    size_t at = 16 + 11 + static_cast<u8>(flap[16 + 10]) + (subtype == 7 ? 4 : 0);
    while (at + 4 <= flap.size()) {
        const u16 type = Get16(flap.substr(at));
        const u16 length = Get16(flap.substr(at + 2));
        if (type == 5) {
            const std::string tlv5 = flap.substr(at + 4, length);
            for (size_t i = 26; i + 4 <= tlv5.size();) {
                const u16 t = Get16(tlv5.substr(i));
                const u16 l = Get16(tlv5.substr(i + 2));
                inner.emplace(t, tlv5.substr(i + 4, l));
                i += 4u + l;
            }
            break;
        }
        at += 4u + length;
    }
    return inner;
}

struct DirectEvent {
    u32 type;
    QELProxyDirection direction;
    u32 address;
    u16 port;
    std::string cookie;
};

class IMRendezvous : public Messages {
protected:
    void SetUp() override
    {
        Messages::SetUp();
        MakeSides("Alice", "bob");
        Watch();
        startODC2 = qelOSCARLiveRecords().odc2Data;
        startOFT2 = qelOSCARLiveRecords().oft2Data;
    }

    void TearDown() override
    {
        DropLogins();
        Messages::TearDown();
    }

    // The login records go before their contexts, which would otherwise
    // report the end of a session to sides being replaced.
    void DropLogins()
    {
        for (Side& side : sides) {
            if (!side.connection)
                continue;
            qelFreeAuthData(static_cast<QELProxyOSCARAuthData*>(side.oscar()->connectionRecord));
            side.oscar()->connectionRecord = nullptr;
        }
    }

    void Remake()
    {
        DropLogins();
        MakeSides("Alice", "bob");
        Watch();
    }

    void Watch()
    {
        for (int i = 0; i < 2; ++i) {
            // A main connection's login record (freed with the context).
            QELProxyOSCARAuthData* login = nullptr;
            ASSERT_EQ(qelNewAuthData(&login), 0);
            sides[i].oscar()->connectionRecord = login;
            qeltest::TestHost& host = sides[i].connection->host;
            for (u32 type : {kQELProxyEvent_IMDirectConnectPort, kQELProxyEvent_IMDirectConnectAccept,
                             kQELProxyEvent_IMDirectConnectCancel}) {
                host.OnEvent(type, [this, i](QELProxyEvent& event) {
                    const auto& data = event.data.imDirectConnect;
                    events[i].push_back({event.type, data.direction, data.address, data.port,
                                         std::string(reinterpret_cast<const char*>(data.cookie), 8)});
                    if (event.type == kQELProxyEvent_IMDirectConnectPort && hostPort != 0)
                        event.data.imDirectConnect.port = htons(hostPort);
                    return event.type == kQELProxyEvent_IMDirectConnectPort ? portAnswer : 0;
                });
            }
            host.OnEvent(kQELProxyEvent_IMRendezvous, [this, i](QELProxyEvent& event) {
                rendezvous[i].push_back(event.data.imRendezvous);
                return QELError{0};
            });
        }
    }

    void Establish()
    {
        ASSERT_EQ(Send(0, Fragment("hello")), 2);
        ASSERT_EQ(Pump(), 0);
        ASSERT_EQ(State(0), kQELProxyIMState_Established);
        ASSERT_EQ(State(1), kQELProxyIMState_Established);
    }

    void SetVersion(int side, u8 major, u8 minor)
    {
        imtest::LockedBuddy buddy(sides[side].oscar()->im.buddyList, Lower(sides[1 - side].name));
        ASSERT_NE(buddy.get(), nullptr);
        buddy->peerVersionMajor = major;
        buddy->peerVersionMinor = minor;
    }

    // The client of side 0 proposes; the relay's copy of what went out.
    QELError Propose(const std::string& frame, std::string* out)
    {
        const size_t before = relay.size();
        const QELError result = Handle(0, frame, kQELProxyDirection_FromClient);
        if (out != nullptr)
            *out = relay.size() > before ? relay.back().second : "";
        return result;
    }

    // What the client of `side` received last.
    std::string LastToClient(int side)
    {
        const auto flaps = SplitFlaps(sides[side].clientStream);
        return flaps.empty() ? "" : flaps.back();
    }

    i64 ODC2() const { return qelOSCARLiveRecords().odc2Data - startODC2; }
    i64 OFT2() const { return qelOSCARLiveRecords().oft2Data - startOFT2; }

    // The first record of a chain with the cookie, read under its mutex.
    template <typename Record>
    bool FindRecord(Record* head, pthread_mutex_t* mutex, Record& copy)
    {
        qelOSCARLockChain(mutex);
        Record* record = head;
        while (record != nullptr && std::memcmp(record->cookie, kCookie.data(), 8) != 0)
            record = record->next;
        if (record != nullptr)
            copy = *record;
        qelOSCARUnlockChain(mutex);
        return record != nullptr;
    }

    // A Data message from side 0's session to side 1.
    std::string Protected(const std::string& plain)
    {
        imtest::LockedBuddy buddy(sides[0].oscar()->im.buddyList, "bob");
        u8* message = nullptr;
        u32 length = 0;
        EXPECT_EQ(qelGenerateIMSPSymmetricallyEncryptedMessage(
                      sides[0].context(), buddy.get(), reinterpret_cast<const u8*>(plain.data()),
                      static_cast<u32>(plain.size()), &message, &length),
                  0);
        std::string bytes(reinterpret_cast<char*>(message), length);
        QELFreeData(message);
        return bytes;
    }

    std::vector<DirectEvent> events[2];
    std::vector<QELProxyIMRendezvousEvent> rendezvous[2];
    u16 hostPort = 0;
    QELError portAnswer = 0;
    i64 startODC2 = 0;
    i64 startOFT2 = 0;
};

TEST_F(IMRendezvous, DirectIMProposalToAListedPeerIsRecordedOnBothSidesWithTheHostsPort)
{
    hostPort = 6001;
    const std::string inner = Tlv(2, U32(0x0A000005)) + Tlv(5, U16(5555)) + Tlv(0x17, U16(~5555));
    std::string out;
    ASSERT_EQ(Propose(ClientRdv("Bob", Tlv5(0, kOSCARCapRow_DirectIM, inner)), &out), 0);
    ASSERT_EQ(State(0), kQELProxyIMState_Established) << "the notice ran the exchange";
    // The port the host chose goes to the peer, with its check.
    EXPECT_EQ(Get16(Inner(out)[5]), 6001);
    EXPECT_EQ(Get16(Inner(out)[0x17]), static_cast<u16>(~6001));
    EXPECT_EQ(Get32(Inner(out)[2]), 0x0A000005u);
    ASSERT_EQ(events[0].size(), 1u);
    EXPECT_EQ(events[0][0].type, kQELProxyEvent_IMDirectConnectPort);
    EXPECT_EQ(events[0][0].direction, kQELProxyDirection_FromClient);
    EXPECT_EQ(events[0][0].address, 0x0A000005u);
    EXPECT_EQ(events[0][0].port, 5555);
    EXPECT_EQ(events[0][0].cookie, kCookie);
    EXPECT_EQ(sides[0].Logged(kOSCARLog_ClientDirectIMProposed).size(), 1u);
    // The peer's proxy records the proposal it forwards unchanged.
    ASSERT_EQ(Pump(), 0);
    EXPECT_EQ(ODC2(), 2);
    QELProxyODC2Data record{};
    ASSERT_TRUE(FindRecord(odc2DataChain, &s_mutexODC2Data, record));
    EXPECT_STREQ(record.peerScreenName, "Bob") << "the name as the client wrote it";
    EXPECT_EQ(record.address, 0x0A000005u);
    EXPECT_EQ(record.port, 5555) << "the client's own port";
    EXPECT_STREQ(record.ownScreenName, "Alice");
    EXPECT_EQ(record.buddyList, sides[0].oscar()->im.buddyList);
    ASSERT_EQ(events[1].size(), 1u);
    EXPECT_EQ(events[1][0].type, kQELProxyEvent_IMDirectConnectPort);
    EXPECT_EQ(events[1][0].direction, kQELProxyDirection_FromServer);
    EXPECT_EQ(sides[1].Logged(kOSCARLog_PeerDirectIMProposed).size(), 1u);
    EXPECT_EQ(Get16(Inner(LastToClient(1))[5]), 6001);
    // The notice reached the peer's client as plaintext.
    const std::string notice(qelOSCARDirectIMNotice());
    EXPECT_NE(sides[1].clientStream.find(notice.substr(4)), std::string::npos);
}

TEST_F(IMRendezvous, DirectIMProposalsThatAreNotProtectedGoOutUnchanged)
{
    struct Case {
        const char* name;
        u32 peerVerdict;
        std::string peer;
        std::string inner;
        u32 notices13;
        i64 records;
        bool portEvent;
    };
    const std::string withPort = Tlv(2, U32(0x0A000005)) + Tlv(5, U16(5555));
    const Case cases[] = {
        {"unlisted peer", 1, "carol", withPort, 0, 0, false},
        {"peer key refused: Reset", 0, "bob", withPort,
         1, 0, false},
        // Through a proxy server: no port, address and port 0.
        {"TLV 0x10", 1, "bob", withPort + Tlv(0x10, ""), 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Remake();
        sides[1].verdict = c.peerVerdict;
        const i64 before = ODC2();
        const std::string frame = ClientRdv(c.peer, Tlv5(0, kOSCARCapRow_DirectIM, c.inner));
        std::string out;
        ASSERT_EQ(Propose(frame, &out), 0);
        EXPECT_EQ(out, ServerDelivery(frame, "Alice")) << "unchanged";
        EXPECT_EQ(sides[0].Notices(kOSCARNotice_SentUnprotected), c.notices13);
        EXPECT_EQ(ODC2() - before, c.records);
        EXPECT_EQ(!events[0].empty(), c.portEvent);
        relay.clear();
    }
    QELProxyODC2Data record{};
    ASSERT_TRUE(FindRecord(odc2DataChain, &s_mutexODC2Data, record));
    EXPECT_EQ(record.address, 0u);
    EXPECT_EQ(record.port, 0);
}

TEST_F(IMRendezvous, AHostRefusingThePortEndsTheConnectionWithNothingChanged)
{
    Establish();
    portAnswer = kQELError_UserAbort;
    const i64 before = ODC2();
    const std::string inner = Tlv(2, U32(0x0A000005)) + Tlv(5, U16(5555));
    EXPECT_EQ(Propose(ClientRdv("bob", Tlv5(0, kOSCARCapRow_DirectIM, inner)), nullptr),
              kQELError_UserAbort);
    EXPECT_EQ(ODC2(), before);
}

TEST_F(IMRendezvous, CancelAndAcceptFromEitherSideReachTheHostWithTheirDirection)
{
    const std::string inner = Tlv(5, U16(5555));
    ASSERT_EQ(Propose(ClientRdv("bob", Tlv5(0, kOSCARCapRow_DirectIM, inner)), nullptr), 0);
    ASSERT_EQ(Pump(), 0);
    ASSERT_EQ(ODC2(), 2);
    for (Side& side : sides)
        side.logs.clear();
    events[0].clear();
    events[1].clear();
    // The client's cancel removes its record; the peer's proxy removes its own.
    ASSERT_EQ(Propose(ClientRdv("bob", Tlv5(1, kOSCARCapRow_DirectIM, "")), nullptr), 0);
    EXPECT_EQ(ODC2(), 1);
    ASSERT_EQ(Pump(), 0);
    EXPECT_EQ(ODC2(), 0);
    ASSERT_EQ(Propose(ClientRdv("bob", Tlv5(2, kOSCARCapRow_DirectIM, "")), nullptr), 0);
    ASSERT_EQ(Pump(), 0);
    const std::pair<u32, QELProxyDirection> expected[2][2] = {
        {{kQELProxyEvent_IMDirectConnectCancel, kQELProxyDirection_FromClient},
         {kQELProxyEvent_IMDirectConnectAccept, kQELProxyDirection_FromClient}},
        {{kQELProxyEvent_IMDirectConnectCancel, kQELProxyDirection_FromServer},
         {kQELProxyEvent_IMDirectConnectAccept, kQELProxyDirection_FromServer}}};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(events[i].size(), 2u) << i;
        for (int e = 0; e < 2; ++e) {
            EXPECT_EQ(events[i][e].type, expected[i][e].first);
            EXPECT_EQ(events[i][e].direction, expected[i][e].second);
            EXPECT_EQ(events[i][e].cookie, kCookie);
        }
    }
    EXPECT_EQ(sides[0].Logged(kOSCARLog_ClientDirectIMCancelled).size(), 1u);
    EXPECT_EQ(sides[0].Logged(kOSCARLog_ClientDirectIMAccepted).size(), 1u);
    EXPECT_EQ(sides[1].Logged(kOSCARLog_PeerDirectIMCancelled).size(), 1u);
    EXPECT_EQ(sides[1].Logged(kOSCARLog_PeerDirectIMAccepted).size(), 1u);
}

TEST_F(IMRendezvous, CapabilitiesThatAreOnlyLogged)
{
    const std::pair<u32, u32> client[] = {{kOSCARCapRow_Logged, kOSCARLog_ClientLoggedCapability},
                                          {kOSCARCapRow_OtherEncryption, kOSCARLog_ClientOtherEncryption},
                                          {kOSCARCapRow_SecureIM, kOSCARLog_ClientSecureIM}};
    for (auto [row, code] : client) {
        const std::string frame = ClientRdv("bob", Tlv5(0, row, ""));
        std::string out;
        ASSERT_EQ(Propose(frame, &out), 0);
        EXPECT_EQ(out, ServerDelivery(frame, "Alice"));
        ASSERT_EQ(sides[0].Logged(code).size(), 1u) << code;
        EXPECT_EQ(sides[0].Logged(code)[0].args, std::vector<std::string>{"bob"});
    }
    const std::pair<u32, u32> peer[] = {{kOSCARCapRow_OtherEncryption, kOSCARLog_PeerOtherEncryption},
                                        {kOSCARCapRow_SecureIM, kOSCARLog_PeerSecureIM}};
    for (auto [row, code] : peer) {
        const std::string frame = ServerRdv("Bob", Tlv5(0, row, ""));
        ASSERT_EQ(Deliver(0, frame), 0);
        EXPECT_EQ(LastToClient(0), frame);
        EXPECT_EQ(sides[0].Logged(code).size(), 1u) << code;
    }
    EXPECT_EQ(State(0), kQELProxyIMState_None) << "no exchange for them";
}

TEST_F(IMRendezvous, Row25FromThePeerIsPointedAtTheLocalHostForVersionsTheConditionAllows)
{
    const std::string inner = Tlv(2, U32(0x0A000002)) + Tlv(3, U32(0x0A000003)) +
                              Tlv(4, U32(0x0A000004)) + Tlv(5, U16(7777)) +
                              Tlv(0x16, U32(~0x0A000002u)) + Tlv(0x17, U16(~7777));
    struct Case {
        u8 major, minor;
        u16 number;
        bool rewritten;
        size_t events;
    };
    const Case cases[] = {{1, 2, 2, true, 0}, {1, 2, 3, true, 1}, {1, 1, 3, false, 0},
                          {2, 0, 3, false, 0}, {1, 2, 4, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " #" +
                     std::to_string(c.number));
        rendezvous[0].clear();
        SetVersion(0, c.major, c.minor);
        const std::string frame =
            ServerRdv("Bob", Tlv5(0, kOSCARCapRow_Reported, Tlv(0x0A, U16(c.number)) + inner));
        ASSERT_EQ(Deliver(0, frame), 0);
        const std::string seen = LastToClient(0);
        if (!c.rewritten) {
            EXPECT_EQ(seen, frame);
        }
        else {
            auto tlvs = Inner(seen);
            EXPECT_EQ(Get16(tlvs[5]), 4445);
            for (u16 type : {2, 3, 4})
                EXPECT_EQ(Get32(tlvs[type]), 0x7F000001u) << type;
            EXPECT_EQ(Get32(tlvs[0x16]), 0x80FFFFFEu);
            EXPECT_EQ(Get16(tlvs[0x17]), 0xEEA2);
            EXPECT_EQ(seen.size(), frame.size());
            EXPECT_EQ(sides[0].oscar()->peerRendezvousAddress, 0x0A000003u);
            EXPECT_EQ(sides[0].oscar()->peerRendezvousPort, 7777);
        }
        ASSERT_EQ(rendezvous[0].size(), c.events);
    }
    // The client's own side: recorded and reported, never rewritten.
    SetVersion(0, 1, 2);
    const std::string mine = Tlv(0x0A, U16(3)) + Tlv(3, U32(0xC0A80001)) + Tlv(5, U16(8888));
    const std::string frame = ClientRdv("bob", Tlv5(0, kOSCARCapRow_Reported, mine));
    std::string out;
    ASSERT_EQ(Propose(frame, &out), 0);
    EXPECT_EQ(out, ServerDelivery(frame, "Alice"));
    ASSERT_EQ(rendezvous[0].size(), 1u);
    EXPECT_EQ(rendezvous[0][0].peerAddress, 0x0A000003u);
    EXPECT_EQ(rendezvous[0][0].peerPort, 7777);
    EXPECT_EQ(rendezvous[0][0].clientAddress, 0xC0A80001u);
    EXPECT_EQ(rendezvous[0][0].clientPort, 8888);
    // Number 1 clears all four.
    ASSERT_EQ(Deliver(0, ServerRdv("Bob", Tlv5(0, kOSCARCapRow_Reported, Tlv(0x0A, U16(1))))), 0);
    const QELProxyOSCARContext* oscar = sides[0].oscar();
    EXPECT_EQ(oscar->peerRendezvousAddress | oscar->clientRendezvousAddress, 0u);
    EXPECT_EQ(oscar->peerRendezvousPort | oscar->clientRendezvousPort, 0);
}

// File proposals: the client's invitation is protected, the peer's proxy
// restores it and the size before protection.
class IMFileProposals : public IMRendezvous {
protected:
    // Side 0's client offers `info` with the invitation text; the frame as
    // it went out and as the peer's client received it.
    void Offer(const std::string& extra, const std::string& text, std::string& out,
               std::string& received)
    {
        const std::string inner = Tlv(2, U32(0x0A000005)) + Tlv(5, U16(5555)) + extra +
                                  Tlv(0x0C, text);
        ASSERT_EQ(Propose(ClientRdv("bob", Tlv5(0, kOSCARCapRow_FileTransfer, inner)), &out), 0);
        ASSERT_EQ(Pump(), 0);
        received = LastToClient(1);
    }
};

TEST_F(IMFileProposals, TheInvitationIsProtectedAndRestoredWithTheSizeBeforeProtection)
{
    Establish();
    hostPort = 6002;
    const std::string text = "<HTML>holiday pictures</HTML>";
    struct Case {
        const char* name;
        std::string extra;
        u32 sentSize;     // TLV 0x2711's size as it left
        u32 receivedSize; // as the peer's client sees it
        bool portEvent;
    };
    const Case cases[] = {
        {"direct", FileInfo(1000), 1000, 1000, true},
        {"through a proxy server", FileInfo(1000) + Tlv(0x10, ""), 1025, 1000, false},
        // Protected it would leave 32 bits: it stays, and so the peer keeps it.
        {"near 4 GiB", FileInfo(0xFFFFFFF0u) + Tlv(0x10, ""), 0xFFFFFFF0u, 0xFFFFFFF0u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events[0].clear();
        const i64 before = OFT2();
        std::string out, received;
        Offer(c.extra, text, out, received);
        auto sent = Inner(out);
        EXPECT_EQ(Get32(sent[0x2711], 4), c.sentSize);
        EXPECT_EQ(sent[0x0C].size(), text.size() + 5 + 25);
        EXPECT_EQ(sent[0x0C][0], 3) << "a Data message";
        EXPECT_EQ(sent[0x0C].find("holiday"), std::string::npos);
        EXPECT_EQ(Get16(out.substr(4)), out.size() - 6) << "the FLAP length follows";
        EXPECT_EQ(!events[0].empty(), c.portEvent);
        auto seen = Inner(received);
        EXPECT_EQ(Get32(seen[0x2711], 4), c.receivedSize);
        EXPECT_EQ(seen[0x0C].substr(0, text.size() + 1), text + '\0');
        EXPECT_EQ(OFT2() - before, 2) << "a record on each side";
        relay.clear();
    }
    QELProxyOFT2Data record{};
    ASSERT_TRUE(FindRecord(oft2DataChain, &s_mutexOFT2Data, record));
    EXPECT_STREQ(record.fileName, "notes.txt");
    EXPECT_EQ(record.fileCount, 1);
    EXPECT_EQ(record.transferKind, 1);
    EXPECT_EQ(record.port, 5555);
    // The notice went out protected once per proposal.
    const std::string notice(qelOSCARFileTransferNotice());
    EXPECT_NE(sides[1].clientStream.find(notice.substr(4)), std::string::npos);
}

TEST_F(IMFileProposals, AnInvitationThatWouldNotFitGoesUnprotectedButTheDataStaysProtected)
{
    Establish();
    // The largest invitation the frame holds as written: protected it would
    // pass the 16-bit lengths.
    const std::string head = ClientRdv(
        "bob", Tlv5(0, kOSCARCapRow_FileTransfer, Tlv(2, U32(0x0A000005)) + Tlv(5, U16(5555)) +
                                                      Tlv(0x10, "") + FileInfo(4096) + Tlv(0x0C, "")));
    const std::string text(0xFFFF - (head.size() - 6) - 10, 'x');
    std::string out, received;
    Offer(Tlv(0x10, "") + FileInfo(4096), text, out, received);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(Inner(out)[0x0C], text);
    EXPECT_EQ(Get32(Inner(out)[0x2711], 4), 4096u) << "the peer could not restore it";
    EXPECT_EQ(sides[0].Notices(kOSCARNotice_SentUnprotected), 1u);
    EXPECT_EQ(OFT2(), 2) << "the transfer itself is protected";
    EXPECT_EQ(Inner(received)[0x0C], text);
}

TEST_F(IMFileProposals, PeerInvitations)
{
    Establish();
    // Size 1000 after a zero byte, no TLV 0x10: the client sees 1000.
    const std::string plain = std::string("see attached") + '\0' + U32(1000);
    std::string frame = ServerRdv("Alice", Tlv5(0, kOSCARCapRow_FileTransfer,
                                                FileInfo(5) + Tlv(0x0C, Protected(plain))));
    ASSERT_EQ(Deliver(1, frame), 0);
    EXPECT_EQ(Get32(Inner(LastToClient(1))[0x2711], 4), 1000u);
    // A plain invitation from a listed peer in state 3 passes as it came.
    frame = ServerRdv("Alice", Tlv5(0, kOSCARCapRow_FileTransfer,
                                    FileInfo(5) + Tlv(0x0C, "<HTML>plain</HTML>")));
    ASSERT_EQ(Deliver(1, frame), 0);
    EXPECT_EQ(LastToClient(1), frame);
    // A protected one outside a session: unchanged, reported, answered with
    // a Reset.
    const std::string stray = Protected(plain);
    SetState(1, kQELProxyIMState_None);
    sides[1].sentToServer.clear();
    frame = ServerRdv("Alice", Tlv5(0, kOSCARCapRow_FileTransfer,
                                    FileInfo(5) + Tlv(0x0C, stray)));
    ASSERT_EQ(Deliver(1, frame), 0);
    EXPECT_EQ(LastToClient(1), frame);
    ASSERT_EQ(sides[1].Logged(kOSCARLog_MessageNotAllowed).size(), 1u);
    EXPECT_EQ(sides[1].Logged(kOSCARLog_MessageNotAllowed)[0].args,
              (std::vector<std::string>{"alice", "3", "0"}));
    ASSERT_EQ(sides[1].sentToServer.size(), 1u);
    EXPECT_EQ(sides[1].sentToServer[0].imsp, std::string(1, kIMSPMessage_Reset));
}

TEST_F(IMFileProposals, AnAlteredInvitationInASessionEndsTheConnection)
{
    Establish();
    std::string message = Protected(std::string("text") + '\0' + U32(9));
    message.back() ^= 1;
    const std::string frame = ServerRdv("Alice", Tlv5(0, kOSCARCapRow_FileTransfer,
                                                      FileInfo(5) + Tlv(0x0C, message)));
    EXPECT_EQ(Deliver(1, frame), kQELError_IMSPIntegrity);
    EXPECT_EQ(OFT2(), 0);
}

// Malformed proposals pass on unchanged, with nothing recorded, rewritten or
// reported to the host: a peer's proposal must not end the user's connection.
TEST_F(IMRendezvous, ShortTlvsAndUnreadableChainsPassUnchanged)
{
    Establish();
    SetVersion(0, 1, 2);
    const std::string good2 = Tlv(2, U32(0x0A000005));
    const std::string good5 = Tlv(5, U16(5555));
    const std::pair<const char*, std::string> defects[] = {
        {"TLV 2 of 3 bytes", Tlv(2, "abc") + good5},
        {"TLV 3 of 2 bytes", Tlv(3, "ab") + good5},
        {"TLV 5 of 1 byte", good2 + Tlv(5, "a")},
        {"TLV 0x0A of 1 byte", Tlv(0x0A, "a") + good5},
        {"TLV 0x17 of 1 byte", good5 + Tlv(0x17, "a")},
        {"TLV 0x2711 of 7 bytes", good5 + Tlv(0x2711, "1234567")},
        {"TLV past TLV 5", good5 + U16(0x0C) + U16(40) + "short"},
    };
    for (const auto& [name, inner] : defects) {
        SCOPED_TRACE(name);
        for (u32 row : {kOSCARCapRow_DirectIM, kOSCARCapRow_FileTransfer, kOSCARCapRow_Reported}) {
            SCOPED_TRACE(row);
            const std::string number = row == kOSCARCapRow_Reported && inner.find(U16(0x0A)) != 0
                                           ? Tlv(0x0A, U16(3))
                                           : "";
            const std::string fromClient = ClientRdv("bob", Tlv5(0, row, number + inner));
            std::string out;
            ASSERT_EQ(Propose(fromClient, &out), 0);
            EXPECT_EQ(out, ServerDelivery(fromClient, "Alice"));
            const std::string fromPeer = ServerRdv("Bob", Tlv5(0, row, number + inner));
            ASSERT_EQ(Deliver(0, fromPeer), 0);
            EXPECT_EQ(LastToClient(0), fromPeer);
            relay.clear();
        }
    }
    EXPECT_EQ(ODC2(), 0);
    EXPECT_EQ(OFT2(), 0);
    EXPECT_TRUE(events[0].empty());
    EXPECT_TRUE(rendezvous[0].empty());
    // An invitation whose plaintext cannot hold the size.
    const std::string frame = ServerRdv(
        "Alice", Tlv5(0, kOSCARCapRow_FileTransfer, FileInfo(5) + Tlv(0x0C, Protected("abcd"))));
    ASSERT_EQ(Deliver(1, frame), 0);
    EXPECT_EQ(LastToClient(1), frame);
    EXPECT_EQ(OFT2(), 0);
}

} // namespace
