// Messages altered, replayed, injected or cut short in transit, and the
// peer's Close.
#include <gtest/gtest.h>

#include <cstring>

#include "im/im_fixture.h"
#include "im/imsp/imsp.h"
#include "im/imsp/imsp_constants.h"

namespace {

using namespace imtest;

class IMSPTampering : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(initiator.LoadOwnKeys(ReadKeyFixture("alice.sec.asc")));
        ASSERT_TRUE(responder.LoadOwnKeys(ReadKeyFixture("bob.sec.asc")));
    }

    // Initiate and Respond only: the responder waits for the Finish.
    void UpToFinish()
    {
        ASSERT_EQ(MakeInitiate(initiator, m.initiate), 0);
        ASSERT_EQ(ReadInitiate(responder, m.initiate), 0);
        ASSERT_EQ(MakeRespond(responder, m.respond), 0);
        ASSERT_EQ(ReadRespond(initiator, m.respond), 0);
        ASSERT_EQ(MakeFinish(initiator, "secret first", m.finish), 0);
    }

    std::string Send(const std::string& text)
    {
        std::string message;
        EXPECT_EQ(MakeData(initiator, text, message), 0);
        return message;
    }

    QELError Receive(const std::string& message, std::string* text = nullptr)
    {
        std::string got;
        const QELError err = ReadData(responder, message, got);
        if (text != nullptr)
            *text = got;
        return err;
    }

    // A Close as the peer makes it: its own direction's tag over the literal.
    std::string MakeClose(ImConnection& side)
    {
        LockedBuddy b(side);
        u8* tag = nullptr;
        EXPECT_EQ(qelGenerateIMSPHMAC(side.context(), b.get(), kIMSPCloseLiteral,
                                      sizeof kIMSPCloseLiteral,
                                      b->initiator ? kIMSPDirection_I2R : kIMSPDirection_R2I, &tag),
                  0);
        return std::string(1, '\x04') + Take(tag, 32).substr(0, 8);
    }

    QELError ReadClose(ImConnection& side, const std::string& message)
    {
        LockedBuddy b(side);
        return qelDecodeIMSPClose(side.context(), b.get(),
                                  reinterpret_cast<const u8*>(message.data()) + 1,
                                  static_cast<u32>(message.size() - 1));
    }

    ImConnection initiator{"alice", "bob"};
    ImConnection responder{"bob", "alice"};
    Exchange m;
};

TEST_F(IMSPTampering, AnAlteredDataMessageFailsAlone)
{
    ASSERT_EQ(RunExchange(initiator, responder, "hi"), 0);
    // Flipped bytes in the IV, the ciphertext and the tag.
    for (size_t at : {size_t{1}, size_t{20}, size_t{30}}) {
        std::string altered = Send("some text");
        altered[at] ^= 0x01;
        std::string text = "unchanged";
        EXPECT_EQ(Receive(altered, &text), kQELError_IMSPIntegrity) << at;
        EXPECT_EQ(text, "") << "no data for a failed check";
        // The receiver counted the failed check, as the sender counted the send.
        EXPECT_EQ(Receive(Send("genuine"), &text), 0) << at;
        EXPECT_EQ(text, "genuine");
    }
}

TEST_F(IMSPTampering, AReplayedMessagePutsTheCountersOutOfStep)
{
    ASSERT_EQ(RunExchange(initiator, responder, "hi"), 0);
    const std::string first = Send("first");
    ASSERT_EQ(Receive(first), 0);
    EXPECT_EQ(Receive(first), kQELError_IMSPIntegrity) << "replayed";
    EXPECT_EQ(Receive(Send("next")), kQELError_IMSPIntegrity) << "the next genuine one fails too";
}

TEST_F(IMSPTampering, AnInjectedMessagePutsTheCountersOutOfStep)
{
    ASSERT_EQ(RunExchange(initiator, responder, "hi"), 0);
    // Made by whoever relays the messages, with keys of an exchange of its own.
    ImConnection relay{"alice", "bob"};
    ImConnection relayPeer{"bob", "alice"};
    ASSERT_TRUE(relay.LoadOwnKeys(ReadKeyFixture("alice.sec.asc")));
    ASSERT_TRUE(relayPeer.LoadOwnKeys(ReadKeyFixture("bob.sec.asc")));
    ASSERT_EQ(RunExchange(relay, relayPeer, "hi"), 0);
    std::string injected;
    ASSERT_EQ(MakeData(relay, "injected", injected), 0);
    EXPECT_EQ(Receive(injected), kQELError_IMSPIntegrity);
    EXPECT_EQ(Receive(Send("genuine")), kQELError_IMSPIntegrity) << "the next genuine one fails too";
}

TEST_F(IMSPTampering, ShortDataBodies)
{
    ASSERT_EQ(RunExchange(initiator, responder, "hi"), 0);
    // Up to 8 bytes: no tag is computed, so the counter stays in step.
    EXPECT_EQ(Receive(std::string(9, '\x03')), kQELError_IMSPIntegrity);
    EXPECT_EQ(Receive(std::string(1, '\x03')), kQELError_IMSPIntegrity);
    EXPECT_EQ(Receive(Send("still in step")), 0);
    // A body with a valid tag but no room for the IV.
    {
        LockedBuddy b(initiator);
        const u8 data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        u8* tag = nullptr;
        ASSERT_EQ(qelGenerateIMSPHMAC(initiator.context(), b.get(), data, sizeof data,
                                      kIMSPDirection_I2R, &tag),
                  0);
        std::string message = "\x03" + std::string(reinterpret_cast<const char*>(data), sizeof data) +
                              Take(tag, 32).substr(0, 8);
        LockedBuddy r(responder);
        u8* out = nullptr;
        u32 length = 0;
        EXPECT_EQ(qelDecodeIMSPSymmetricallyEncryptedMessage(
                      responder.context(), r.get(), reinterpret_cast<const u8*>(message.data()) + 1,
                      static_cast<u32>(message.size() - 1), &out, &length),
                  kQELError_IMSPIntegrity);
        EXPECT_EQ(out, nullptr);
    }
}

TEST_F(IMSPTampering, AFinishWithAWrongTagHandsOutNoFirstMessage)
{
    UpToFinish();
    std::string altered = m.finish;
    altered.back() ^= 0x01;
    std::string first = "unchanged";
    EXPECT_EQ(ReadFinish(responder, altered, first), kQELError_IMSPIntegrity);
    EXPECT_EQ(first, "");
    LockedBuddy b(responder);
    EXPECT_EQ(b->state, kQELProxyIMState_Responded);
}

TEST_F(IMSPTampering, AFinishOfEightBytesIsNotDecrypted)
{
    UpToFinish();
    std::string first;
    EXPECT_EQ(ReadFinish(responder, std::string(9, '\x02'), first), kQELError_IMSPIntegrity);
    EXPECT_EQ(ReadFinish(responder, std::string(1, '\x02'), first), kQELError_IMSPIntegrity);
    LockedBuddy b(responder);
    EXPECT_EQ(b->initiatorNonce, nullptr) << "nothing decrypted";
    EXPECT_EQ(b->counterI2R, 0u) << "no tag computed";
    EXPECT_EQ(b->state, kQELProxyIMState_Responded);
}

TEST_F(IMSPTampering, CloseClearsOnlyWithTheRightTag)
{
    // Too early: no direction keys yet.
    ASSERT_EQ(MakeInitiate(initiator, m.initiate), 0);
    EXPECT_EQ(ReadClose(initiator, std::string(9, '\x04')), kQELError_IMSPIntegrity);
    {
        LockedBuddy b(initiator);
        EXPECT_EQ(b->state, kQELProxyIMState_Initiated);
        ASSERT_EQ(qelClearBuddy(b.get()), 0);
    }
    ASSERT_EQ(RunExchange(initiator, responder, "hi"), 0);
    const std::string close = MakeClose(responder);
    std::string wrong = close;
    wrong[3] ^= 0x10;
    EXPECT_EQ(ReadClose(initiator, wrong), kQELError_IMSPIntegrity);
    EXPECT_EQ(ReadClose(initiator, close.substr(0, 8)), kQELError_IMSPIntegrity) << "7-byte body";
    {
        LockedBuddy b(initiator);
        EXPECT_EQ(b->state, kQELProxyIMState_Established);
    }
    // The wrong one advanced the counter; a Close made next is in step.
    const std::string next = MakeClose(responder);
    EXPECT_EQ(ReadClose(initiator, next), 0);
    LockedBuddy b(initiator);
    EXPECT_EQ(b->state, kQELProxyIMState_None);
    EXPECT_EQ(b->keyI2R, nullptr);
    EXPECT_EQ(b->peerKeyDB, nullptr);
    EXPECT_EQ(b->initiator, 1);
}

} // namespace
