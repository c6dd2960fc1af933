#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "QELsdk.h"

TEST(Context, ApiVersionIsChecked)
{
    const struct {
        u32 version;
        QELError expected;
    } cases[] = {
        {0x01000000, kQELError_NoErr},
        {0x010000FF, kQELError_NoErr},
        {0x02000000, kQELError_BadParameters},
        {0x00000000, kQELError_BadParameters},
        {0x00FFFFFF, kQELError_BadParameters},
    };
    for (const auto& c : cases) {
        auto* sentinel = reinterpret_cast<QELContext*>(0x1234);
        QELContext* context = sentinel;
        EXPECT_EQ(QELNewContext(c.version, &context), c.expected) << std::hex << c.version;
        if (c.expected == kQELError_NoErr) {
            EXPECT_NE(context, sentinel);
            EXPECT_EQ(QELFreeContext(context), kQELError_NoErr);
        } else {
            EXPECT_EQ(context, sentinel);  // untouched on failure
        }
    }
    EXPECT_EQ(QELNewContext(kQELAPIVersion, nullptr), kQELError_BadParameters);
    EXPECT_EQ(QELFreeContext(nullptr), kQELError_BadParameters);
}

TEST(Context, EachContextHasItsOwnManager)
{
    QELContext* a = nullptr;
    QELContext* b = nullptr;
    ASSERT_EQ(QELNewContext(kQELAPIVersion, &a), kQELError_NoErr);
    ASSERT_EQ(QELNewContext(kQELAPIVersion, &b), kQELError_NoErr);
    EXPECT_NE(a, b);
    ASSERT_NE(QELPeekContextMemoryMgr(a), nullptr);
    EXPECT_NE(QELPeekContextMemoryMgr(a), QELPeekContextMemoryMgr(b));
    EXPECT_NE(QELPeekContextMemoryMgr(a), QELGetDefaultMemoryMgr());
    EXPECT_EQ(QELPeekContextMemoryMgr(a), QELPeekContextMemoryMgr(a));
    EXPECT_EQ(QELGetDefaultMemoryMgr(), QELGetDefaultMemoryMgr());
    EXPECT_EQ(QELPeekContextMemoryMgr(nullptr), nullptr);
    QELFreeContext(a);
    QELFreeContext(b);
}

// Every key database has an OpenPGP engine whose log goes to /dev/null;
// freeing one must close its own descriptor only, never a number that a
// file opened since has taken.
TEST(Context, FreeingKeyDatabasesLeavesOtherDescriptorsOpen)
{
    QELContext* context = nullptr;
    ASSERT_EQ(QELNewContext(0x01000000, &context), kQELError_NoErr);
    for (int round = 0; round < 3; ++round) {
        QELKeyDB* db = nullptr;
        ASSERT_EQ(QELNewKeyDB(context, &db), kQELError_NoErr);
        ASSERT_EQ(QELFreeKeyDB(db), kQELError_NoErr);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        ASSERT_EQ(QELNewKeyDB(context, &db), kQELError_NoErr);
        ASSERT_EQ(QELFreeKeyDB(db), kQELError_NoErr);
        EXPECT_NE(fcntl(ends[0], F_GETFD), -1) << "round " << round;
        EXPECT_NE(fcntl(ends[1], F_GETFD), -1) << "round " << round;
        close(ends[0]);
        close(ends[1]);
    }
    QELFreeContext(context);
}
