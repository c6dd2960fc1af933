// The host's cache size through the mail layer's public setter: the IMAP
// cache's quota while "new-imap" is on, nothing of it while off or without a
// cache, and safe against a cleanup on another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "QELproxy.h"
#include "cache_fixture.h"
#include "core/service/service_registry.h"

namespace {

using namespace cachetreetest;

long long RootQuota()
{
    IMAPCacheRootLock root;
    return root.Site() != nullptr ? root.Site()->MemoryQuota() : -1;
}

class IMAPCacheQuotaSetterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(QELProxyLibSetEsotericOptions("new-imap=1;"), 0); }
    void TearDown() override
    {
        QELProxyLibSetEsotericOptions("new-imap=1;");
        QELProxyIMAPCacheCleanup(nullptr, nullptr);
        QELProxyMailSetMaxMessageCacheSize(134217728);
    }
    QELProxyContext context{};
};

TEST_F(IMAPCacheQuotaSetterTest, TheHostsSizeIsTheQuotaWhileNewIMAPIsOn)
{
    ASSERT_EQ(QELProxyIMAPCacheInit(1 << 20, 0), 0);
    QELProxyMailSetMaxMessageCacheSize(8192);
    EXPECT_EQ(RootQuota(), 8192);

    IMAPCacheServer* server = nullptr;
    {
        IMAPCacheRootLock root;
        server = root.Site()->AcquireServer(&context, Bytes("s"), 1);
    }
    IMAPCacheUser* user = server->AcquireUser(&context, Bytes("u"), 1);
    IMAPCacheMailbox* mailbox = user->AcquireMailbox(&context, Bytes("INBOX"), 5, 1, 1);
    const std::string body(6000, 'b');
    IMAPCacheMessage* first =
        mailbox->AddAndAcquireMessage(&context, Owned(body), body.size(), nullptr, 0, nullptr, 0,
                                      1, true);
    first->Release();
    // Over 8192 with the second: the first goes.
    IMAPCacheMessage* second =
        mailbox->AddAndAcquireMessage(&context, Owned(body), body.size(), nullptr, 0, nullptr, 0,
                                      2, true);
    EXPECT_EQ(BodyOf(first), "<none:6000>");
    EXPECT_EQ(server->Site()->MemoryUsed(), 6000u);
    second->Release();

    // Off, the size is the classic limit alone.
    ASSERT_EQ(QELProxyLibSetEsotericOptions("new-imap=0;"), 0);
    QELProxyMailSetMaxMessageCacheSize(100000);
    EXPECT_EQ(RootQuota(), 8192);

    mailbox->Release(&context);
    user->Release(&context);
    server->Release(&context);
}

TEST_F(IMAPCacheQuotaSetterTest, WithoutACacheTheSetterHasNothingToSet)
{
    ASSERT_EQ(QELProxyIMAPCacheCleanup(nullptr, nullptr), 0);
    EXPECT_EQ(QELProxyIMAPCacheQuotaSetterCall(8192), -12000);
    // The mail layer ignores that.
    QELProxyMailSetMaxMessageCacheSize(8192);
    EXPECT_EQ(RootQuota(), -1);
    // A cache made later keeps its own quota.
    ASSERT_EQ(QELProxyIMAPCacheInit(1 << 20, 0), 0);
    EXPECT_EQ(RootQuota(), 1 << 20);
    EXPECT_EQ(QELProxyIMAPCacheQuotaSetterCall(-3), 0);
    EXPECT_EQ(RootQuota(), 0);
}

// The setter holds no node of the site: only the root lock keeps a cleanup
// from destroying it under the call (ThreadSanitizer and ASan watch this).
TEST_F(IMAPCacheQuotaSetterTest, ACleanupRacingTheSetterIsSafe)
{
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (u32 bytes = 65536; !done; ++bytes)
            QELProxyMailSetMaxMessageCacheSize(bytes);
    });
    for (int round = 0; round < 300; ++round) {
        ASSERT_EQ(QELProxyIMAPCacheInit(1 << 20, 0), 0);
        std::this_thread::yield();
        ASSERT_EQ(QELProxyIMAPCacheCleanup(nullptr, nullptr), 0);
    }
    done = true;
    setter.join();
}

} // namespace
