// Lengths a peer chooses: short bodies, Respond lengths that would wrap,
// nonces of the wrong size, and the size of data sent as Data messages.
#include <gtest/gtest.h>

#include <vector>

#include "core/text/byte_order.h"
#include "im/im_fixture.h"
#include "im/imsp/imsp.h"

namespace {

using namespace imtest;

class IMSPLengths : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(initiator.LoadOwnKeys(ReadKeyFixture("alice.sec.asc")));
        ASSERT_TRUE(responder.LoadOwnKeys(ReadKeyFixture("bob.sec.asc")));
    }

    // Encrypts `size` bytes to the first key of the side's peer database.
    std::string EncryptToPeer(ImConnection& side, size_t size)
    {
        LockedBuddy b(side);
        QELKeyIter* iter = nullptr;
        QELKeyDBObj* key = nullptr;
        EXPECT_EQ(QELNewKeyIterFromKeyDB(b->peerKeyDB, &iter), 0);
        EXPECT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key), 0);
        QELFreeKeyIter(iter);
        const std::string plain(size, 'n');
        void* out = nullptr;
        u32 length = 0;
        EXPECT_EQ(QELEncode(side.context()->sdkContext,
                            QELOInputBuffer(plain.data(), static_cast<u32>(plain.size())),
                            QELOEncryptToKeyDBObj(key), QELOOutputFormat(1),
                            QELOAllocatedOutputBuffer(&out, 0xFFFFFFFFu, &length), QELOLastOption),
                  0);
        return Take(static_cast<u8*>(out), length);
    }

    // Reads a Respond body from exactly-sized heap memory (ASan sees overreads).
    QELError ReadRespondBody(const std::string& body)
    {
        std::vector<u8> exact(body.begin(), body.end());
        LockedBuddy b(initiator);
        return qelDecodeRespond(initiator.context(), b.get(), exact.data(), static_cast<u32>(exact.size()));
    }

    static std::string U32(u32 value)
    {
        u8 bytes[4];
        QELUInt32ToEndian(value, 0, bytes);
        return std::string(reinterpret_cast<char*>(bytes), 4);
    }

    ImConnection initiator{"alice", "bob"};
    ImConnection responder{"bob", "alice"};
    Exchange m;
};

TEST_F(IMSPLengths, AnInitiateOfTwoBytesImportsNothing)
{
    LockedBuddy b(responder);
    const u8 body[2] = {1, 2};
    EXPECT_EQ(qelDecodeInitiate(responder.context(), b.get(), body, 2, nullptr, nullptr),
              kQELError_BadParameters);
    EXPECT_EQ(b->peerKeyDB, nullptr);
    EXPECT_TRUE(responder.peerKeys.empty());
}

TEST_F(IMSPLengths, RespondLengthsThatLeaveNoKeyBlockOrWrap)
{
    ASSERT_EQ(MakeInitiate(initiator, m.initiate), 0);
    ASSERT_EQ(ReadInitiate(responder, m.initiate), 0);
    ASSERT_EQ(MakeRespond(responder, m.respond), 0);
    const std::string body = m.respond.substr(1);
    const u32 encrypted = QELEndianToUInt32(0, reinterpret_cast<const u8*>(body.data()));
    const struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"no key-block byte", body.substr(0, 4 + encrypted)},
        {"length only", body.substr(0, 4)},
        {"three bytes", body.substr(0, 3)},
        {"0xFFFFFFFD", U32(0xFFFFFFFDu) + body.substr(4, 20)},
        {"0xFFFFFFFC", U32(0xFFFFFFFCu) + body.substr(4, 20)},
        {"0xFFFFFFFF", U32(0xFFFFFFFFu) + body.substr(4, 20)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadRespondBody(c.body), kQELError_BadParameters) << c.what;
    }
    LockedBuddy b(initiator);
    EXPECT_EQ(b->peerKey, 0);
    EXPECT_EQ(b->responderNonce, nullptr);
    EXPECT_EQ(b->state, kQELProxyIMState_Initiated);
}

TEST_F(IMSPLengths, NoncesOfTheWrongSizeAreRefused)
{
    ASSERT_EQ(MakeInitiate(initiator, m.initiate), 0);
    ASSERT_EQ(ReadInitiate(responder, m.initiate), 0);
    ASSERT_EQ(MakeRespond(responder, m.respond), 0);
    std::string keyBlock;
    {
        LockedBuddy b(responder);
        keyBlock.assign(reinterpret_cast<char*>(b->responderKeyBlock), b->responderKeyBlockLength);
    }
    for (size_t size : {size_t{63}, size_t{65}}) {
        const std::string encrypted = EncryptToPeer(responder, size);
        EXPECT_EQ(ReadRespondBody(U32(static_cast<u32>(encrypted.size())) + encrypted + keyBlock),
                  kQELError_IMSPIntegrity)
            << size;
    }
    {
        LockedBuddy b(initiator);
        EXPECT_EQ(b->responderNonce, nullptr);
        EXPECT_EQ(b->peerKey, 0);
    }
    EXPECT_TRUE(initiator.peerKeys.empty()) << "refused before the key block is looked at";
    // The genuine Respond still goes through, then a Finish of 63 bytes.
    ASSERT_EQ(ReadRespond(initiator, m.respond), 0);
    const std::string finish = "\x02" + EncryptToPeer(initiator, 63) + std::string(8, 't');
    std::string first = "unchanged";
    EXPECT_EQ(ReadFinish(responder, finish, first), kQELError_IMSPIntegrity);
    EXPECT_EQ(first, "");
    LockedBuddy b(responder);
    EXPECT_EQ(b->initiatorNonce, nullptr);
    EXPECT_EQ(b->state, kQELProxyIMState_Responded);
}

TEST(IMSPSizes, EncryptedDataSize)
{
    const struct {
        u64 n;
        u32 chunk;
        u64 size;
    } cases[] = {
        {0, 0x20000, 0},
        {1, 0x20000, 26},
        {0x20000, 0x20000, 0x20000 + 25},
        {0x20001, 0x20000, 0x20001 + 50},
        {0x40000, 0x20000, 0x40000 + 50},
        {0xFFFFFFFFull, 0x20000, 0xFFFFFFFFull + 25ull * 0x8000},
        {5, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qelGetEncryptedDataSize(c.n, c.chunk), c.size) << c.n << " / " << c.chunk;
}

} // namespace
