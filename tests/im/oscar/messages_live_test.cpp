// Two proxies running the real command loop on threads of their own,
// joined by a live relay: the main road with acknowledgements, crossing
// first messages, and what a server in the path can do with what it
// carries (hold, reorder, replay, alter, inject).
#include <gtest/gtest.h>

#include <atomic>

#include "im/oscar/live_relay.h"
#include "im/oscar/oscar_caps.h"
#include "im/oscar/oscar_banner.h"
#include "im/oscar/oscar_messages.h"
#include "im/oscar/oscar_service.h"

namespace {

using namespace livetest;

const std::string kBanner(qelOSCARConversationBanner());

class IMLive : public LiveMessages {};

TEST_F(IMLive, AConversationWithAcknowledgements)
{
    size_t acksAtFinish = 99;
    rule = [&](Carried& message) {
        if (message.Kind() == '2')
            acksAtFinish = sides[0].Acks(0xA1); // the sender's own host
        return Verdict::Pass;
    };
    Start("Alice", "bob");
    Write(0, Fragment("hello bob"), true, 0xA1);
    ASSERT_TRUE(Eventually([&] { return sides[1].Texts().size() == 1; }));
    EXPECT_EQ(sides[1].Texts()[0], Fragment("hello bob" + kBanner));
    ASSERT_TRUE(Eventually([&] { return sides[0].Acks(0xA1) == 1; }));
    EXPECT_EQ(acksAtFinish, 0u) << "the acknowledgement follows the Finish";
    Write(1, Fragment("hi alice"), true, 0xB1);
    Write(1, Fragment("still there?"), false, 0xB2);
    Write(0, Fragment("yes"), false, 0xA2);
    ASSERT_TRUE(Eventually([&] { return sides[0].Texts().size() == 2 && sides[1].Texts().size() == 2; }));
    EXPECT_EQ(sides[0].Texts(),
              (std::vector<std::string>{Fragment("hi alice" + kBanner), Fragment("still there?")}));
    EXPECT_EQ(sides[1].Texts()[1], Fragment("yes"));
    EXPECT_TRUE(Eventually([&] { return sides[1].Acks(0xB1) == 1; }));
    Stop();
    // The server acknowledges no protected message: the proxy's own is the only one.
    EXPECT_EQ(sides[0].Acks(0xA1), 1u);
    EXPECT_EQ(sides[1].Acks(0xB1), 1u);
    EXPECT_EQ(sides[1].Acks(0xB2), 0u);
    EXPECT_EQ(KindsSent(0), "023");
    EXPECT_EQ(KindsSent(1), "133");
    for (const LiveSide& side : sides) {
        EXPECT_EQ(side.result, 0) << side.name;
        EXPECT_EQ(side.Notices(kOSCARNotice_Protected), 1u) << side.name;
        EXPECT_EQ(side.Notices(kOSCARNotice_SentUnprotected), 0u) << side.name;
    }
}

TEST_F(IMLive, CrossingFirstMessagesBothArriveProtected)
{
    for (const std::vector<size_t>& order : {std::vector<size_t>{0, 1}, std::vector<size_t>{1, 0}}) {
        SCOPED_TRACE(order[0]);
        // Both Initiates are held and handed on together.
        rule = [](Carried& message) { return message.Kind() == '0' ? Verdict::Hold : Verdict::Pass; };
        Start("alice", "bob");
        Write(0, Fragment("from alice"));
        Write(1, Fragment("from bob"));
        ASSERT_TRUE(Eventually([&] { return Held().size() == 2; }));
        Release(order);
        ASSERT_TRUE(Eventually([&] { return sides[0].Texts().size() == 1 && sides[1].Texts().size() == 1; }));
        EXPECT_EQ(sides[1].Texts()[0].find("from alice"), 4u);
        EXPECT_EQ(sides[0].Texts()[0].find("from bob"), 4u);
        for (int side : {0, 1}) {
            EXPECT_NE(sides[side].Texts()[0].find(kBanner), std::string::npos);
            EXPECT_EQ(State(side), kQELProxyIMState_Established);
            EXPECT_EQ(sides[side].Notices(kOSCARNotice_SentUnprotected), 0u);
        }
        Stop();
    }
}

TEST_F(IMLive, ADroppedInitiateCostsTheBoundThenTheMessageGoesInClear)
{
    SetKeyExchangeWait(200);
    std::atomic<bool> drop{true};
    rule = [&drop](Carried& message) {
        return drop && message.Kind() == '0' ? Verdict::Drop : Verdict::Pass;
    };
    Start("alice", "bob");
    Write(0, Fragment("anyone there"));
    ASSERT_TRUE(Eventually([&] { return sides[1].Texts().size() == 1; }));
    EXPECT_EQ(sides[1].Texts()[0], Fragment("anyone there"));
    EXPECT_EQ(sides[0].Logged(kOSCARLog_ExchangeNotCompleted), 1u);
    EXPECT_EQ(sides[0].Notices(kOSCARNotice_SentUnprotected), 1u);
    EXPECT_EQ(State(0), kQELProxyIMState_None);
    // The next message starts a new exchange, which now completes (with
    // room to spare on a loaded machine).
    drop = false;
    SetKeyExchangeWait(3000);
    Write(0, Fragment("now"));
    ASSERT_TRUE(Eventually([&] { return sides[1].Texts().size() == 2; }));
    EXPECT_EQ(sides[1].Texts()[1], Fragment("now" + kBanner));
    EXPECT_EQ(KindsSent(0), "0c02");
    Stop();
    EXPECT_EQ(sides[0].result, 0);
}

TEST_F(IMLive, ReplayedReorderedOrAlteredDataEndsTheReceiversConnection)
{
    enum What { Replay, Reorder, Alter };
    for (What what : {Replay, Reorder, Alter}) {
        SCOPED_TRACE(what);
        rule = [what](Carried& message) {
            if (message.Kind() != '3')
                return Verdict::Pass;
            if (what == Alter)
                message.delivery[message.delivery.size() - 12] ^= 1;
            return what == Reorder ? Verdict::Hold : Verdict::Pass;
        };
        Start("alice", "bob");
        Write(0, Fragment("first"));
        ASSERT_TRUE(Eventually([&] { return sides[1].Texts().size() == 1; }));
        Write(0, Fragment("one"));
        if (what == Replay) {
            ASSERT_TRUE(Eventually([&] { return sides[1].Texts().size() == 2; }));
            Inject(1, CarriedFrom(0).back().delivery);
        }
        if (what == Reorder) {
            Write(0, Fragment("two"));
            ASSERT_TRUE(Eventually([&] { return Held().size() == 2; }));
            Release({1, 0});
        }
        ASSERT_TRUE(Eventually([&] { return sides[1].done.load(); }));
        EXPECT_EQ(sides[1].result, kQELError_IMSPIntegrity);
        EXPECT_EQ(sides[1].Texts().size(), what == Replay ? 2u : 1u) << "nothing unchecked delivered";
        EXPECT_FALSE(sides[0].done.load()) << "the sender's connection goes on";
        Stop();
    }
}

TEST_F(IMLive, ReplayedExchangeMessagesAndInjectedResets)
{
    Start("alice", "bob");
    Write(0, Fragment("first"));
    ASSERT_TRUE(Eventually([&] { return sides[1].Texts().size() == 1; }));
    const std::vector<Carried> exchange0 = CarriedFrom(0); // Initiate, Finish
    const std::vector<Carried> exchange1 = CarriedFrom(1); // Respond
    ASSERT_EQ(exchange0.size(), 2u);
    ASSERT_EQ(exchange1.size(), 1u);

    // A replayed Finish or Respond is out of place in state 3: consumed and
    // logged, no Reset, and the session goes on.
    Inject(1, exchange0[1].delivery);
    Inject(0, exchange1[0].delivery);
    ASSERT_TRUE(Eventually([&] {
        return sides[1].Logged(kOSCARLog_MessageNotAllowed) == 1 &&
               sides[0].Logged(kOSCARLog_MessageNotAllowed) == 1;
    }));
    Write(1, Fragment("still protected"));
    ASSERT_TRUE(Eventually([&] { return sides[0].Texts().size() == 1; }));
    EXPECT_EQ(sides[0].Texts()[0], Fragment("still protected" + kBanner));
    EXPECT_EQ(KindsSent(1), "13");

    // A replayed Initiate: answered with a Reset, which ends the session on
    // both sides (notice 12 each); the next message re-keys.
    Inject(1, exchange0[0].delivery);
    ASSERT_TRUE(Eventually([&] {
        return sides[0].Notices(kOSCARNotice_ProtectionEnded) == 1 &&
               sides[1].Notices(kOSCARNotice_ProtectionEnded) == 1;
    }));
    EXPECT_EQ(State(0), kQELProxyIMState_PeerReset);
    EXPECT_EQ(State(1), kQELProxyIMState_None);
    Write(0, Fragment("again"));
    ASSERT_TRUE(Eventually([&] { return sides[1].Texts().size() == 2; }));
    EXPECT_EQ(sides[1].Texts()[1], Fragment("again" + kBanner));
    EXPECT_EQ(KindsSent(0), "0202");

    // A Reset injected in the peer's name ends this side's session only.
    // The next message's Initiate meets the peer's live session, which
    // answers with a Reset (12 on each side); the second Initiate finds the
    // peer ready, and the message still leaves protected.
    Inject(0, ServerIMSP("bob", std::string(1, '\x05')));
    ASSERT_TRUE(Eventually([&] { return sides[0].Notices(kOSCARNotice_ProtectionEnded) == 2; }));
    Write(0, Fragment("after the reset"));
    ASSERT_TRUE(Eventually([&] { return sides[1].Texts().size() == 3; }));
    EXPECT_EQ(sides[1].Texts()[2], Fragment("after the reset" + kBanner));
    EXPECT_EQ(KindsSent(0), "0202002");
    EXPECT_EQ(sides[0].Notices(kOSCARNotice_SentUnprotected), 0u);
    EXPECT_EQ(sides[1].Notices(kOSCARNotice_ProtectionEnded), 2u);
    Write(1, Fragment("protected again"));
    ASSERT_TRUE(Eventually([&] { return sides[0].Texts().size() == 2; }));
    EXPECT_EQ(sides[0].Texts()[1], Fragment("protected again" + kBanner));
    EXPECT_EQ(State(0), kQELProxyIMState_Established);
    EXPECT_EQ(State(1), kQELProxyIMState_Established);
    Stop();
    EXPECT_EQ(sides[0].result, 0);
    EXPECT_EQ(sides[1].result, 0);
}

TEST_F(IMLive, IconServiceConnectionsShareTheListsWhileMessagesRun)
{
    // Each login's icon-service connection rewrites icon requests for the
    // buddy whose exchange its main connection runs at the same time.
    Start("alice", "bob");
    const std::string hash = "0123456789abcdef";
    for (int side : {0, 1}) {
        Inject(side, BuddyNotice(0x0B, sides[1 - side].name,
                                 Tlv(0x0D, Caps({kOSCARCapRow_Own})) +
                                     Tlv(0x1D, U16(0) + U8(0) + U8(0) + IconItem(hash)),
                                 2));
    }
    std::string shown[2];
    for (int side : {0, 1})
        ASSERT_TRUE(Eventually([&] { return !(shown[side] = ShownIconHash(side)).empty(); }));
    constexpr size_t kRequests = 100;
    for (int side : {0, 1}) {
        OSCARConnection& icon = StartIconService(side);
        std::string requests;
        std::string replies;
        for (size_t n = 0; n < kRequests; ++n) {
            requests += Flap(2, 1, Snac(0x10, 4, IconRequest(sides[1 - side].name, shown[side])));
            replies += IconReply(sides[1 - side].name, hash, "ICON");
        }
        icon.host.ClientSends(requests);
        icon.host.ServerSends(replies);
    }
    Write(0, Fragment("first"));
    ASSERT_TRUE(Eventually([&] { return sides[1].Texts().size() == 1; }));
    for (int n = 1; n < 10; ++n)
        Write(n % 2, Fragment("message " + std::to_string(n)));
    ASSERT_TRUE(Eventually([&] { return sides[0].Texts().size() == 5 && sides[1].Texts().size() == 5; }));
    for (int side : {0, 1}) {
        ASSERT_TRUE(Eventually([&] {
            return SplitFlaps(icons[side]->host.ServerReceived()).size() == kRequests &&
                   SplitFlaps(icons[side]->host.ClientReceived()).size() == kRequests;
        }));
        for (const std::string& request : SplitFlaps(icons[side]->host.ServerReceived()))
            EXPECT_EQ(request.substr(request.size() - 16), hash) << "the server sees the real hash";
        EXPECT_EQ(sides[side].Notices(kOSCARNotice_SentUnprotected), 0u);
    }
    Stop();
}

} // namespace
