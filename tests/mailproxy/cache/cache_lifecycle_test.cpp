// The cache across the mail layer's stop and start, and adds that run out of
// memory at each step: neither may leave anything half-made or lost.
#include <atomic>

#include "cache_fixture.h"
#include "mailproxy/cache/cache_test_seams.h"

namespace {

using namespace cachetest;

// 0: off; n: the n-th allocation step from now fails.
std::atomic<long> sFailAt{0};

} // namespace

extern "C" bool QELProxyMailCacheTestFailAllocation(void)
{
    long at = sFailAt.load();
    if (at == 0)
        return false;
    sFailAt.store(at - 1);
    return at == 1;
}

namespace {

TEST_F(MessageCacheTest, MessagesHeldAcrossTheLastCleanupAreFreedByTheirLastUnlock)
{
    QELProxyMailCacheMessage* held = AddHeld(At("1"), "decrypted", {.decoded = 1});
    QELProxyMailCacheMessage* second = Retrieve(At("1"));
    QELProxyMailCacheMessage* replaced = AddHeld(At("2"), "old copy");
    ASSERT_EQ(Add(At("2"), "new copy"), 0); // `replaced` is now pending
    ASSERT_EQ(Add(At("3"), "nobody holds me"), 0);
    ASSERT_NE(held, nullptr);
    ASSERT_NE(replaced, nullptr);
    ASSERT_EQ(second, held);

    while (QELProxyLibCleanup() == kQELError_NoErr) {
    }
    EXPECT_EQ(ServerCount(), 0u);
    EXPECT_EQ(QELProxyMailCacheSize(), Cost(At("1"), "decrypted") + Cost(At("2"), "old copy"));

    // Closed: every operation as without a lock.
    QELError err = 0;
    EXPECT_EQ(AddHeld(At("4"), "four", {}, &err), nullptr);
    EXPECT_EQ(err, kQELError_CacheLockMissing);
    entries.clear();
    EXPECT_EQ(Retrieve(At("1")), nullptr);
    EXPECT_TRUE(Logged(kQELProxyLogLevel_Critical, "Unable to look up a message"));
    EXPECT_EQ(DeleteOne(At("1")), kQELError_CacheLockMissing);
    EXPECT_EQ(DeleteMailbox(At(""), 1), kQELError_CacheLockMissing);
    EXPECT_EQ(CheckValidity(At(""), 9), kQELError_CacheLockMissing);
    QELProxyMailSetMaxMessageCacheSize(0);
    QELProxyMailCacheCleanup();

    // The holders still read their bytes; the last unlock frees them.
    EXPECT_EQ(Contents(held), "decrypted");
    EXPECT_EQ(Contents(replaced), "old copy");
    QELProxyMailCacheUnlockMessage(held);
    EXPECT_EQ(Contents(second), "decrypted");
    QELProxyMailCacheUnlockMessage(second);
    QELProxyMailCacheUnlockMessage(replaced);
    EXPECT_EQ(QELProxyMailCacheSize(), 0u);

    // The next start opens it again.
    ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr);
    ASSERT_EQ(Add(At("1"), "again"), 0);
    EXPECT_EQ(Peek(At("1")), "again");
}

TEST_F(MessageCacheTest, AnAddThatRunsOutOfMemoryChangesNothing)
{
    ASSERT_EQ(Add(At("old"), "old"), 0);
    QELProxyMailCacheMessage* reader = Retrieve(At("old"));
    // A new message in each level that may have to be made, and a replacement.
    const std::vector<Where> targets = {
        At("new"),
        {pop->get(), "alice", "Drafts", "1"},
        {pop->get(), "bob", "INBOX", "1"},
        {otherPort->get(), "alice", "INBOX", "1"},
        At("old"),
    };
    for (const Where& target : targets) {
        const std::optional<std::string> before = Peek(target);
        const u64 size = QELProxyMailCacheSize();
        const u32 servers = ServerCount();
        bool stored = false;
        for (long step = 1; step < 30 && !stored; ++step) {
            QELIOVec vector{};
            ASSERT_EQ(QELIOVecAppendDataCopy(&vector, "fresh", 5, 1), 0);
            QELProxyMailCacheMessage* message = nullptr;
            sFailAt.store(step);
            const QELError err = QELProxyMailCacheAddAndLockMessage(
                target.context, Bytes(target.user), static_cast<u32>(target.user.size()),
                Bytes(target.mailbox), static_cast<u32>(target.mailbox.size()), 1,
                Bytes(target.key), static_cast<u32>(target.key.size()), &vector, 0, 0, &message);
            const bool failed = sFailAt.load() == 0;
            sFailAt.store(0);
            if (err == kQELError_NoErr) {
                EXPECT_FALSE(failed) << target.key << " step " << step;
                EXPECT_EQ(Contents(message), "fresh");
                QELProxyMailCacheUnlockMessage(message);
                stored = true;
            } else {
                EXPECT_EQ(err, kQELError_OutOfMemory) << target.key << " step " << step;
                EXPECT_EQ(message, nullptr);
                EXPECT_EQ(QELProxyMailCacheSize(), size) << target.key << " step " << step;
                EXPECT_EQ(ServerCount(), servers) << target.key << " step " << step;
                EXPECT_EQ(Peek(target), before) << target.key << " step " << step;
                // The caller can still send what it meant to cache.
                const u8* bytes = nullptr;
                u32 length = 0;
                ASSERT_EQ(QELIOVecPeekData(&vector, &bytes, &length), 0);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), length), "fresh");
            }
            QELFreeIOVecData(&vector);
        }
        EXPECT_TRUE(stored) << target.key;
    }
    EXPECT_EQ(Contents(reader), "old");
    QELProxyMailCacheUnlockMessage(reader);
}

} // namespace
