// The host approves the key a peer sends before this side answers or sends
// its first message to it; the crypto layer refuses keys that cannot encrypt.
#include <gtest/gtest.h>

#include "im/im_fixture.h"
#include "im/imsp/imsp.h"

namespace {

using namespace imtest;

class IMSPPeerKey : public ::testing::Test {
protected:
    void Load(const char* initiatorKeys, const char* responderKeys)
    {
        ASSERT_TRUE(initiator.LoadOwnKeys(ReadKeyFixture(initiatorKeys)));
        ASSERT_TRUE(responder.LoadOwnKeys(ReadKeyFixture(responderKeys)));
    }

    ImConnection initiator{"alice", "bob"};
    ImConnection responder{"bob", "alice"};
    Exchange m;
};

TEST_F(IMSPPeerKey, ARefusedInitiateKeepsNothingAndAllowsNoRespond)
{
    Load("alice.sec.asc", "bob.sec.asc");
    ASSERT_EQ(MakeInitiate(initiator, m.initiate), 0);
    for (u32 verdict : {0u, 7u}) {
        SCOPED_TRACE(verdict);
        responder.verdict = verdict;
        responder.logged.clear();
        EXPECT_EQ(ReadInitiate(responder, m.initiate), kQELError_UserAbort);
        ASSERT_EQ(responder.logged.size(), 1u);
        EXPECT_EQ(responder.logged[0].code, 48u);
        EXPECT_EQ(responder.logged[0].category, 1u);
        ASSERT_EQ(responder.logged[0].args.size(), 2u);
        EXPECT_EQ(responder.logged[0].args[0], "alice");
        EXPECT_EQ(responder.logged[0].args[1], responder.peerKeys.back().keyID);
        EXPECT_EQ(responder.logged[0].args[1].substr(0, 2), "0x");
        LockedBuddy b(responder);
        EXPECT_EQ(b->peerKeyDB, nullptr);
        EXPECT_EQ(b->initiatorKeyBlock, nullptr);
        EXPECT_EQ(b->peerKey, 0);
        EXPECT_EQ(b->state, kQELProxyIMState_None);
        u8* out = nullptr;
        u32 length = 0;
        EXPECT_EQ(qelGenerateIMSPRespond(responder.context(), b.get(), &out, &length, 0),
                  kQELError_BadParameters);
    }
    responder.verdict = 1;
    EXPECT_EQ(ReadInitiate(responder, m.initiate), 0);
}

TEST_F(IMSPPeerKey, ARefusedRespondKeepsNothingAndAllowsNoFinish)
{
    Load("alice.sec.asc", "bob.sec.asc");
    ASSERT_EQ(MakeInitiate(initiator, m.initiate), 0);
    ASSERT_EQ(ReadInitiate(responder, m.initiate), 0);
    ASSERT_EQ(MakeRespond(responder, m.respond), 0);
    for (u32 verdict : {0u, 7u}) {
        SCOPED_TRACE(verdict);
        initiator.verdict = verdict;
        EXPECT_EQ(ReadRespond(initiator, m.respond), kQELError_UserAbort);
        ASSERT_FALSE(initiator.logged.empty());
        EXPECT_EQ(initiator.logged.back().code, 48u);
        EXPECT_EQ(initiator.logged.back().args[0], "bob");
        LockedBuddy b(initiator);
        EXPECT_EQ(b->peerKeyDB, nullptr);
        EXPECT_EQ(b->responderNonce, nullptr);
        EXPECT_EQ(b->responderKeyBlock, nullptr);
        EXPECT_EQ(b->peerKey, 0);
        EXPECT_EQ(b->state, kQELProxyIMState_Initiated);
        u8* out = nullptr;
        u32 length = 0;
        EXPECT_EQ(qelGenerateIMSPFinish(initiator.context(), b.get(), nullptr, 0, &out, &length, 0),
                  kQELError_BadParameters);
    }
    initiator.verdict = 1;
    ASSERT_EQ(ReadRespond(initiator, m.respond), 0);
    ASSERT_EQ(MakeFinish(initiator, "now", m.finish), 0);
    EXPECT_EQ(ReadFinish(responder, m.finish, m.firstReceived), 0);
    EXPECT_EQ(m.firstReceived, "now");
}

TEST_F(IMSPPeerKey, AHandlerFailureIsReturnedAsItIs)
{
    Load("alice.sec.asc", "bob.sec.asc");
    ASSERT_EQ(MakeInitiate(initiator, m.initiate), 0);
    responder.peerKeyAnswer = -4242;
    EXPECT_EQ(ReadInitiate(responder, m.initiate), -4242);
    EXPECT_TRUE(responder.logged.empty());
    LockedBuddy b(responder);
    EXPECT_EQ(b->peerKeyDB, nullptr);
}

TEST_F(IMSPPeerKey, AKeyBlockWithoutKeysIsNotOffered)
{
    Load("alice.sec.asc", "bob.sec.asc");
    const std::string garbage = std::string("\x00\x01\x02", 3) + "no key block here";
    EXPECT_NE(ReadInitiate(responder, garbage), 0);
    EXPECT_TRUE(responder.peerKeys.empty());
}

// Keys the host accepts but the crypto layer will not encrypt to.
class IMSPUnusableKey : public IMSPPeerKey, public ::testing::WithParamInterface<const char*> {};

TEST_P(IMSPUnusableKey, TheRespondToItFails)
{
    Load(GetParam(), "bob.sec.asc");
    ASSERT_EQ(MakeInitiate(initiator, m.initiate), 0);
    ASSERT_EQ(ReadInitiate(responder, m.initiate), 0);
    EXPECT_EQ(MakeRespond(responder, m.respond), kQELError_KeyUnusable);
    LockedBuddy b(responder);
    EXPECT_EQ(b->state, kQELProxyIMState_None);
}

TEST_P(IMSPUnusableKey, TheFinishToItFails)
{
    Load("alice.sec.asc", GetParam());
    ASSERT_EQ(MakeInitiate(initiator, m.initiate), 0);
    ASSERT_EQ(ReadInitiate(responder, m.initiate), 0);
    ASSERT_EQ(MakeRespond(responder, m.respond), 0);
    ASSERT_EQ(ReadRespond(initiator, m.respond), 0);
    EXPECT_EQ(MakeFinish(initiator, "first", m.finish), kQELError_KeyUnusable);
    LockedBuddy b(initiator);
    EXPECT_EQ(b->state, kQELProxyIMState_Initiated);
}

INSTANTIATE_TEST_SUITE_P(Keys, IMSPUnusableKey,
                         ::testing::Values("erin.pub.asc", "frank.pub.asc", "dave.pub.asc"));

} // namespace
