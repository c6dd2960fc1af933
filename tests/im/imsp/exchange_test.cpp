// An IMSP exchange between two connections in one process: the state walk,
// the peer-key flags and events, the counters and the Data messages.
#include <gtest/gtest.h>

#include <cstring>

#include "im/im_fixture.h"
#include "im/imsp/imsp.h"

namespace {

using namespace imtest;

struct KeyPair {
    const char* initiatorKeys;
    const char* responderKeys;
};

class IMSPExchange : public ::testing::TestWithParam<KeyPair> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(initiator.LoadOwnKeys(ReadKeyFixture(GetParam().initiatorKeys)));
        ASSERT_TRUE(responder.LoadOwnKeys(ReadKeyFixture(GetParam().responderKeys)));
    }

    ImConnection initiator{"alice", "bob"};
    ImConnection responder{"bob", "alice"};
};

TEST_P(IMSPExchange, WalksTheStatesAndAgreesOnKeys)
{
    Exchange m;
    ASSERT_EQ(MakeInitiate(initiator, m.initiate), 0);
    EXPECT_EQ(m.initiate.substr(0, 3), std::string("\x00\x01\x02", 3));
    {
        LockedBuddy b(initiator);
        EXPECT_EQ(b->state, kQELProxyIMState_Initiated);
        EXPECT_EQ(b->initiator, 1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(b->initiatorKeyBlock), b->initiatorKeyBlockLength),
                  m.initiate.substr(3));
    }
    {
        LockedBuddy b(responder);
        u8 major = 0;
        u8 minor = 0;
        ASSERT_EQ(qelDecodeInitiate(responder.context(), b.get(),
                                    reinterpret_cast<const u8*>(m.initiate.data()) + 1,
                                    static_cast<u32>(m.initiate.size() - 1), &major, &minor),
                  0);
        EXPECT_EQ(major, 1);
        EXPECT_EQ(minor, 2);
        EXPECT_EQ(b->state, kQELProxyIMState_None);
        EXPECT_EQ(b->peerKey, 0);
        EXPECT_NE(b->peerKeyDB, nullptr);
    }
    ASSERT_EQ(responder.peerKeys.size(), 1u);
    EXPECT_EQ(responder.peerKeys[0].own, "bob");
    EXPECT_EQ(responder.peerKeys[0].peer, "alice");
    EXPECT_FALSE(responder.peerKeys[0].keyID.empty());

    ASSERT_EQ(MakeRespond(responder, m.respond), 0);
    EXPECT_EQ(m.respond[0], 1);
    ASSERT_EQ(ReadRespond(initiator, m.respond), 0);
    {
        LockedBuddy b(responder);
        EXPECT_EQ(b->state, kQELProxyIMState_Responded);
        EXPECT_EQ(b->initiator, 0);
    }
    {
        LockedBuddy b(initiator);
        EXPECT_EQ(b->state, kQELProxyIMState_Initiated);
        EXPECT_EQ(b->peerKey, 1);
    }
    ASSERT_EQ(initiator.peerKeys.size(), 1u);
    EXPECT_EQ(initiator.peerKeys[0].peer, "bob");

    const std::string first = "hello, bob";
    ASSERT_EQ(MakeFinish(initiator, first, m.finish), 0);
    EXPECT_EQ(m.finish[0], 2);
    ASSERT_EQ(ReadFinish(responder, m.finish, m.firstReceived), 0);
    EXPECT_EQ(m.firstReceived, first);
    for (ImConnection* side : {&initiator, &responder}) {
        LockedBuddy b(*side);
        EXPECT_EQ(b->state, kQELProxyIMState_Established);
        EXPECT_EQ(b->peerKey, 1);
        EXPECT_EQ(b->counterI2R, 1u);
        EXPECT_EQ(b->counterR2I, 0u);
        // Secrets live in secure memory.
        for (const u8* secret : {b->initiatorNonce, b->responderNonce, b->keyI2R, b->keyR2I})
            EXPECT_EQ(QELIsSecureData(secret), 1);
    }
    {
        // Both sides hold the same nonces, key blocks and keys.
        LockedBuddy a(initiator);
        LockedBuddy b(responder);
        EXPECT_EQ(std::memcmp(a->initiatorNonce, b->initiatorNonce, 64), 0);
        EXPECT_EQ(std::memcmp(a->responderNonce, b->responderNonce, 64), 0);
        EXPECT_EQ(std::memcmp(a->keyI2R, b->keyI2R, 64), 0);
        EXPECT_EQ(std::memcmp(a->keyR2I, b->keyR2I, 64), 0);
        EXPECT_NE(std::memcmp(a->keyI2R, a->keyR2I, 64), 0);
        EXPECT_EQ(a->responderKeyBlockLength, b->responderKeyBlockLength);
    }
}

TEST_P(IMSPExchange, DataFlowsBothWaysWithFreshIVsAndCounters)
{
    ASSERT_EQ(RunExchange(initiator, responder, "first"), 0);
    std::string one;
    std::string two;
    std::string text;
    ASSERT_EQ(MakeData(initiator, "one", one), 0);
    ASSERT_EQ(MakeData(initiator, "two", two), 0);
    EXPECT_EQ(one.size(), 3u + 25u);
    EXPECT_EQ(one[0], 3);
    EXPECT_NE(one.substr(1, 16), two.substr(1, 16)) << "a fresh IV per message";
    {
        LockedBuddy b(initiator);
        EXPECT_EQ(b->counterI2R, 3u) << "Finish, then 1 and 2";
    }
    ASSERT_EQ(ReadData(responder, one, text), 0);
    EXPECT_EQ(text, "one");
    ASSERT_EQ(ReadData(responder, two, text), 0);
    EXPECT_EQ(text, "two");

    // The responder's first Data uses R2I counter 0.
    std::string back;
    ASSERT_EQ(MakeData(responder, "back", back), 0);
    {
        LockedBuddy b(responder);
        EXPECT_EQ(b->counterR2I, 1u);
    }
    ASSERT_EQ(ReadData(initiator, back, text), 0);
    EXPECT_EQ(text, "back");

    // An empty text is kind, IV and tag.
    std::string empty;
    ASSERT_EQ(MakeData(responder, "", empty), 0);
    EXPECT_EQ(empty.size(), 25u);
    text = "x";
    ASSERT_EQ(ReadData(initiator, empty, text), 0);
    EXPECT_EQ(text, "");

    // A long text in one message.
    const std::string big(0x20000, 'z');
    std::string bigMessage;
    ASSERT_EQ(MakeData(initiator, big, bigMessage), 0);
    EXPECT_EQ(bigMessage.size(), big.size() + 25);
    ASSERT_EQ(ReadData(responder, bigMessage, text), 0);
    EXPECT_EQ(text, big);
}

TEST_P(IMSPExchange, AnEmptyFirstMessageIsNone)
{
    Exchange m;
    ASSERT_EQ(RunExchange(initiator, responder, "", &m), 0);
    EXPECT_EQ(m.firstReceived, "");
}

INSTANTIATE_TEST_SUITE_P(Keys, IMSPExchange,
                         ::testing::Values(KeyPair{"alice.sec.asc", "bob.sec.asc"},
                                           KeyPair{"bob.sec.asc", "alice.sec.asc"}));

TEST(IMSPOperations, WrongStatesAndMissingArgumentsChangeNothing)
{
    ImConnection side("alice", "bob");
    ASSERT_TRUE(side.LoadOwnKeys(ReadKeyFixture("alice.sec.asc")));
    LockedBuddy b(side);
    u8* out = nullptr;
    u32 length = 0;
    const u8 body[32] = {};
    QELProxyContext* c = side.context();
    // State 0: only Initiate and reading an Initiate.
    EXPECT_EQ(qelGenerateIMSPRespond(c, b.get(), &out, &length, 0), kQELError_BadParameters)
        << "no peer key database";
    EXPECT_EQ(qelDecodeRespond(c, b.get(), body, sizeof body), kQELError_BadParameters);
    EXPECT_EQ(qelGenerateIMSPFinish(c, b.get(), body, 1, &out, &length, 0), kQELError_BadParameters);
    EXPECT_EQ(qelDecodeIMSPFinish(c, b.get(), body, sizeof body, &out, &length), kQELError_BadParameters);
    EXPECT_EQ(qelGenerateIMSPSymmetricallyEncryptedMessage(c, b.get(), body, 1, &out, &length),
              kQELError_BadParameters);
    EXPECT_EQ(qelDecodeIMSPSymmetricallyEncryptedMessage(c, b.get(), body, sizeof body, &out, &length),
              kQELError_BadParameters);
    EXPECT_EQ(qelGenerateIMSPInitiate(c, nullptr, &out, &length, 0, 1, 2), kQELError_BadParameters);
    EXPECT_EQ(qelGenerateIMSPInitiate(c, b.get(), nullptr, &length, 0, 1, 2), kQELError_BadParameters);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(b->state, kQELProxyIMState_None);
    // Without an own key set there is no key block to send.
    QELKeySet* own = side.im().ownKeySet;
    side.im().ownKeySet = nullptr;
    EXPECT_EQ(qelGenerateIMSPInitiate(c, b.get(), &out, &length, 0, 1, 2), kQELError_BadParameters);
    side.im().ownKeySet = own;
    EXPECT_EQ(b->state, kQELProxyIMState_None);
    // Initiated: a second Initiate and reading one are refused.
    ASSERT_EQ(qelGenerateIMSPInitiate(c, b.get(), &out, &length, 0, 1, 2), 0);
    const std::string initiate = Take(out, length);
    EXPECT_EQ(qelGenerateIMSPInitiate(c, b.get(), &out, &length, 0, 1, 2), kQELError_BadParameters);
    EXPECT_EQ(qelDecodeInitiate(c, b.get(), reinterpret_cast<const u8*>(initiate.data()) + 1,
                                static_cast<u32>(initiate.size() - 1), nullptr, nullptr),
              kQELError_BadParameters);
    EXPECT_EQ(qelGenerateIMSPFinish(c, b.get(), body, 1, &out, &length, 0), kQELError_BadParameters)
        << "no peer key database yet";
    EXPECT_EQ(b->state, kQELProxyIMState_Initiated);
    // Tags and keys need their inputs.
    EXPECT_EQ(qelGenerateIMSPSharedKeys(c, b.get()), kQELError_OutOfMemory);
    EXPECT_EQ(b->keyI2R, nullptr);
    u8* tag = nullptr;
    EXPECT_EQ(qelGenerateIMSPHMAC(c, b.get(), body, 4, kIMSPDirection_I2R, &tag), kQELError_BadParameters);
    EXPECT_EQ(b->counterI2R, 0u);
}

} // namespace
