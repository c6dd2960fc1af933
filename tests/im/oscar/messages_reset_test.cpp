// What a forged Reset and a refused key can still do to a conversation: a
// Reset costs one more exchange, not a message in clear, unless every
// exchange is blocked; a refused key gets no message at all, in any state,
// until a key is approved again.
#include <gtest/gtest.h>

#include "im/buddy/buddy_list.h"
#include "im/buddy/im_log.h"
#include "im/im_fixture.h"
#include "im/oscar/messages_fixture.h"
#include "im/oscar/oscar_banner.h"
#include "im/oscar/oscar_messages.h"
#include "im/oscar/oscar_service.h"

namespace {

using namespace messagetest;

const std::string kBanner(qelOSCARConversationBanner());
const std::string kReset(1, '\x05');

// The IMSP kinds a side wrote to the server, in order ('c' for a message
// that went out in clear).
std::string KindsSent(const Side& side)
{
    std::string kinds;
    for (const Icbm& icbm : side.sentToServer) {
        if (icbm.subtype != 6)
            continue;
        kinds += icbm.channel == 2 && !icbm.imsp.empty() ? static_cast<char>('0' + icbm.imsp[0]) : 'c';
    }
    return kinds;
}

std::vector<std::string> Texts(const Side& side)
{
    std::vector<std::string> texts;
    for (const Icbm& icbm : side.ClientIcbms()) {
        if (icbm.subtype == 7 && icbm.channel == 1)
            texts.push_back(icbm.fragment);
    }
    return texts;
}

class IMResets : public Messages {
protected:
    void SetUp() override
    {
        Messages::SetUp();
        MakeSides("Alice", "bob");
    }
    void Establish()
    {
        ASSERT_EQ(Send(0, Fragment("hello")), 2);
        ASSERT_EQ(Pump(), 0);
        ASSERT_EQ(State(0), kQELProxyIMState_Established);
        ASSERT_EQ(State(1), kQELProxyIMState_Established);
    }
    void Forget()
    {
        for (Side& side : sides) {
            side.sentToServer.clear();
            side.notices.clear();
            side.logs.clear();
        }
    }
};

// The server injects a Reset in bob's name while bob's proxy keeps its
// session: that proxy answers alice's first Initiate with a Reset and is
// ready for the second, so the message still leaves protected.
TEST_F(IMResets, AnInjectedResetCostsOneMoreExchangeNotAMessageInClear)
{
    Establish();
    Forget();
    ASSERT_EQ(Deliver(0, ServerIMSP("bob", kReset)), 2);
    EXPECT_EQ(State(0), kQELProxyIMState_PeerReset);
    EXPECT_EQ(sides[0].Notices(kOSCARNotice_ProtectionEnded), 1u);

    ASSERT_EQ(Send(0, Fragment("after the reset")), 2);
    ASSERT_EQ(Pump(), 0);
    EXPECT_EQ(KindsSent(sides[0]), "002");
    EXPECT_EQ(KindsSent(sides[1]), "51");
    EXPECT_EQ(Texts(sides[1]).back(), Fragment("after the reset" + kBanner));
    EXPECT_EQ(sides[0].Notices(kOSCARNotice_SentUnprotected), 0u);
    EXPECT_EQ(sides[0].Notices(kOSCARNotice_Protected), 1u);
    // Each step in the log: both Initiates, both Resets.
    EXPECT_EQ(sides[0].Logged(25).size(), 2u);
    EXPECT_EQ(sides[0].Logged(30).size(), 2u);
    EXPECT_EQ(State(0), kQELProxyIMState_Established);
    EXPECT_EQ(State(1), kQELProxyIMState_Established);
}

// The server answers every Initiate with a forged Reset: the limit stays
// visible (notice 13 on each message), and after two blocked exchanges
// further messages go in clear at once until the peer initiates.
TEST_F(IMResets, EveryInitiateAnsweredByAResetLeavesInClearWithNotice13)
{
    struct Case {
        const char* name;
        bool established; // a session before the first forged Reset
        std::vector<std::string> kinds; // per message, what alice's proxy sent
    };
    const Case cases[] = {
        {"after a session", true, {"00c", "c", "c"}},
        // First contact keeps its row: one Initiate, then the state-4 rule.
        {"first contact", false, {"0c", "00c", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeSides("Alice", "bob");
        resetEachInitiate = false;
        if (c.established) {
            ASSERT_NO_FATAL_FAILURE(Establish());
            ASSERT_EQ(Deliver(0, ServerIMSP("bob", kReset)), 2);
        }
        resetEachInitiate = true;
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            SCOPED_TRACE(i);
            Forget();
            ASSERT_EQ(Send(0, Fragment("blocked")), 0) << "forwarded in clear";
            EXPECT_EQ(KindsSent(sides[0]), c.kinds[i]);
            EXPECT_EQ(sides[0].Notices(kOSCARNotice_SentUnprotected), 1u);
            EXPECT_EQ(State(0), kQELProxyIMState_PeerReset);
        }
        // The peer initiating ends the rest: protected both ways again.
        resetEachInitiate = false;
        relay.clear();
        ASSERT_NO_FATAL_FAILURE(SetState(1, kQELProxyIMState_None));
        Forget();
        ASSERT_EQ(Send(1, Fragment("bob starts")), 2);
        ASSERT_EQ(Pump(), 0);
        ASSERT_EQ(State(0), kQELProxyIMState_Established);
        ASSERT_EQ(Send(0, Fragment("protected again")), 2);
        EXPECT_EQ(KindsSent(sides[0]), "13");
    }
}

// alice's proxy refuses the key bob's Respond carries: that message and
// every later one to bob is withheld, in every state and also when the
// server blocks the exchange, until the host approves a key.
TEST_F(IMResets, ARefusedKeyWithholdsEveryMessageUntilAKeyIsApproved)
{
    sides[0].verdict = 0;
    const auto withheld = [&](const std::string& kinds) {
        Forget();
        ASSERT_EQ(Send(0, Fragment("secret")), 2);
        ASSERT_EQ(Pump(), 0);
        EXPECT_EQ(KindsSent(sides[0]), kinds);
        EXPECT_EQ(sides[0].Notices(kOSCARNotice_WithheldKeyRefused), 1u);
        EXPECT_EQ(sides[0].Notices(kOSCARNotice_SentUnprotected), 0u);
        const auto logged = sides[0].Logged(kOSCARLog_MessageWithheld);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].args, (std::vector<std::string>{"10", "bob"})) << "length, never text";
    };
    // Each message asks the host again and is refused again.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NO_FATAL_FAILURE(withheld("05"));
        EXPECT_EQ(State(0), kQELProxyIMState_PeerReset);
    }
    // The server blocks the exchange.
    resetEachInitiate = true;
    ASSERT_NO_FATAL_FAILURE(withheld("0"));
    resetEachInitiate = false;
    // An exchange pending, and protection switched off and on meanwhile.
    SetState(0, kQELProxyIMState_Initiated);
    ASSERT_NO_FATAL_FAILURE(withheld(""));
    ASSERT_EQ(qelClearBuddyList(sides[0].oscar()->im.buddyList), 0);
    ASSERT_NO_FATAL_FAILURE(withheld("05"));
    EXPECT_TRUE(Texts(sides[1]).empty());

    // The host now approves (the user allowed the change): the next message
    // is protected and the refusal is gone.
    sides[0].verdict = 1;
    Forget();
    ASSERT_EQ(Send(0, Fragment("allowed now")), 2);
    ASSERT_EQ(Pump(), 0);
    ASSERT_EQ(Send(0, Fragment("and again")), 2);
    ASSERT_EQ(Pump(), 0);
    EXPECT_EQ(KindsSent(sides[0]), "023");
    EXPECT_EQ(Texts(sides[1]), (std::vector<std::string>{Fragment("allowed now" + kBanner),
                                                         Fragment("and again")}));
    EXPECT_EQ(sides[0].Notices(kOSCARNotice_WithheldKeyRefused), 0u);
}

// A key refused when the peer initiates counts the same; the peer
// initiating again with a key the host approves lifts the refusal.
TEST_F(IMResets, ARefusalOfThePeersInitiateIsLiftedByAnApprovedOne)
{
    sides[0].verdict = 0;
    ASSERT_EQ(Send(1, Fragment("from bob")), 0) << "bob's proxy was declined: in clear";
    ASSERT_EQ(Pump(), 0);
    EXPECT_EQ(sides[0].Logged(kQELProxyIMLog_PeerKeyRefused).size(), 1u);
    Forget();
    ASSERT_EQ(Send(0, Fragment("to bob")), 2);
    EXPECT_EQ(sides[0].Notices(kOSCARNotice_WithheldKeyRefused), 1u);
    ASSERT_EQ(Pump(), 0);

    sides[0].verdict = 1;
    Forget();
    ASSERT_EQ(Send(1, Fragment("bob again")), 2);
    ASSERT_EQ(Pump(), 0);
    ASSERT_EQ(State(0), kQELProxyIMState_Established);
    ASSERT_EQ(Send(0, Fragment("to bob again")), 2);
    ASSERT_EQ(Pump(), 0);
    EXPECT_EQ(KindsSent(sides[0]), "13");
    EXPECT_EQ(Texts(sides[1]), std::vector<std::string>{Fragment("to bob again" + kBanner)});
}

} // namespace
