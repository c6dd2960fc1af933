// How long nodes and the site live: private server nodes, a site dropped
// while sessions still hold nodes, making and dropping the process-wide
// cache, and the root lock against a concurrent cleanup.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "cache_fixture.h"

namespace {

using namespace cachetreetest;

TEST_F(IMAPCacheTreeTest, PrivateServersAreNeverSharedAndGoWithTheirLastReference)
{
    IMAPCacheServer* first = site->AcquirePrivateServer(&context);
    IMAPCacheServer* second = site->AcquirePrivateServer(&context);
    ASSERT_NE(first, second);
    EXPECT_TRUE(first->IsPrivate());
    EXPECT_NE(first->Name(), second->Name());
    EXPECT_EQ(site->PrivateServerCount(), 2u);
    // Sessions of the same user name see different users and mailboxes.
    IMAPCacheUser* firstUser = User(first, "alice");
    IMAPCacheUser* secondUser = User(second, "alice");
    EXPECT_NE(firstUser, secondUser);
    EXPECT_FALSE(firstUser->HasSecrets());
    IMAPCacheMailbox* firstInbox = Mailbox(firstUser, "INBOX");
    IMAPCacheMessage* decrypted = Add(firstInbox, 1, "secret mail");
    IMAPCacheMailbox* secondInbox = Mailbox(secondUser, "INBOX");
    EXPECT_FALSE(secondInbox->IsUIDKnownQEL(1));
    // No acquire by name finds one, whatever name it is given.
    for (IMAPCacheServer* privateServer : {first, second}) {
        IMAPCacheServer* named = Server(privateServer->Name());
        EXPECT_NE(named, privateServer);
        EXPECT_FALSE(named->IsPrivate());
        named->Release(&context);
    }
    // Its own release does not end a server while nodes below are held.
    first->Release(&context);
    EXPECT_EQ(site->PrivateServerCount(), 2u);
    EXPECT_EQ(BodyOf(decrypted), "secret mail");
    decrypted->Release();
    firstInbox->Release(&context);
    firstUser->Release(&context);
    EXPECT_EQ(site->PrivateServerCount(), 1u);
    EXPECT_EQ(site->MemoryUsed(), 0u);
    secondInbox->Release(&context);
    secondUser->Release(&context);
    second->Release(&context);
    EXPECT_EQ(site->PrivateServerCount(), 0u);
    EXPECT_EQ(site->HeldReferences(), 0u);
}

// A session's holdings, released in the order its destructor uses.
struct Session {
    IMAPCacheServer* server;
    IMAPCacheUser* user;
    IMAPCacheMailbox* mailbox;
    IMAPCacheMessage* message;

    void End(QELProxyContext* context)
    {
        message->Release();
        mailbox->Release(context);
        user->Release(context);
        server->Release(context);
    }
};

TEST_F(IMAPCacheTreeTest, ADroppedSiteLastsUntilItsSessionsReleaseEverything)
{
    for (bool privateServer : {false, true}) {
        SCOPED_TRACE(privateServer);
        IMAPCacheSite* dropped = nullptr;
        IMAPCacheSite::MakeSite(1000, 0, &dropped);
        Session session;
        session.server = privateServer
                             ? dropped->AcquirePrivateServer(&context)
                             : dropped->AcquireServer(&context, Bytes("s"), 1);
        session.user = session.server->AcquireUser(&context, Bytes("u"), 1);
        session.mailbox = session.user->AcquireMailbox(&context, Bytes("INBOX"), 5, 1, 1);
        session.message = session.mailbox->AddAndAcquireMessage(
            &context, Owned("body"), 4, Owned("env"), 3, nullptr, 0, 1, true);
        // A doomed mailbox of the session too.
        IMAPCacheMailbox* doomed = session.user->AcquireMailbox(&context, Bytes("Old"), 3, 1, 0);
        session.user->DeleteMailbox(&context, Bytes("Old"), 3, 0, 0);

        IMAPCacheSite::DeleteSite(dropped);
        // The session goes on using what it holds (AddressSanitizer would
        // see a freed tree).
        EXPECT_EQ(BodyOf(session.message), "body");
        session.mailbox->AddKnownNonQELUID(2);
        IMAPCacheMailbox* more = session.user->AcquireMailbox(&context, Bytes("Sent"), 4, 1, 0);
        more->Release(&context);
        doomed->Release(&context);
        EXPECT_EQ(dropped->HeldReferences(), 4u);
        session.End(&context); // the last release destroys the tree
    }
}

TEST(IMAPCacheRootTest, InitKeepsTheFirstSiteAndCleanupDropsItOnce)
{
    ASSERT_EQ(QELProxyIMAPCacheCleanup(nullptr, nullptr), 0); // none yet
    EXPECT_EQ(QELProxyGuardedCall([] { IMAPCacheSite::GetInstance(); }), -12000);
    ASSERT_EQ(QELProxyIMAPCacheInit(30720, 10), 0);
    IMAPCacheSite* site = IMAPCacheSite::GetInstance();
    EXPECT_EQ(site->MemoryQuota(), 30720);
    EXPECT_EQ(site->PurgePercent(), 10u);
    EXPECT_EQ(QELProxyIMAPCacheInit(134217728, 0), 0);
    EXPECT_EQ(IMAPCacheSite::GetInstance(), site);
    EXPECT_EQ(site->MemoryQuota(), 30720);

    // A handler receives nothing yet: the cache is dropped unsaved.
    int events = 0;
    auto handler = [](QELProxyEvent*, void* user) -> QELError {
        ++*static_cast<int*>(user);
        return 0;
    };
    EXPECT_EQ(QELProxyIMAPCacheCleanup(handler, &events), 0);
    EXPECT_EQ(events, 0);
    EXPECT_EQ(QELProxyGuardedCall([] { IMAPCacheSite::GetInstance(); }), -12000);
    EXPECT_EQ(QELProxyIMAPCacheCleanup(nullptr, nullptr), 0);

    // A negative quota is kept as none.
    ASSERT_EQ(QELProxyIMAPCacheInit(-5, 0), 0);
    EXPECT_EQ(IMAPCacheSite::GetInstance()->MemoryQuota(), 0);
    EXPECT_EQ(QELProxyIMAPCacheCleanup(nullptr, nullptr), 0);
}

TEST(IMAPCacheRootTest, CleanupWaitsForARootLockHolderAndSparesSessions)
{
    QELProxyContext context{};
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(QELProxyIMAPCacheInit(1 << 20, 0), 0);
        // A session that holds nodes across the cleanup.
        Session session{};
        {
            IMAPCacheRootLock root;
            ASSERT_NE(root.Site(), nullptr);
            session.server = root.Site()->AcquireServer(&context, Bytes("s"), 1);
        }
        session.user = session.server->AcquireUser(&context, Bytes("u"), 1);
        session.mailbox = session.user->AcquireMailbox(&context, Bytes("INBOX"), 5, 1, 0);
        session.message =
            session.mailbox->AddAndAcquireMessage(&context, Owned("b"), 1, nullptr, 0, nullptr, 0,
                                                  1, true);

        std::atomic<bool> holding{false};
        // Uses the site without a node of its own, as the console's dump
        // and the quota setter will.
        auto user = std::async(std::launch::async, [&] {
            IMAPCacheRootLock root;
            holding = true;
            IMAPCacheSite* site = root.Site();
            if (site == nullptr)
                return false;
            for (int i = 0; i < 50; ++i) {
                IMAPCacheServer* server = site->AcquireServer(&context, Bytes("t"), 1);
                site->GetNextTimestamp();
                site->ReleaseServer(&context, server);
            }
            return site->MemoryUsed() == 1;
        });
        if (round % 2 == 0) {
            while (!holding)
                std::this_thread::yield();
        }
        auto cleanup = std::async(std::launch::async,
                                  [] { return QELProxyIMAPCacheCleanup(nullptr, nullptr); });
        ASSERT_EQ(cleanup.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(cleanup.get(), 0);
        ASSERT_EQ(user.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const bool used = user.get();
        EXPECT_TRUE(used || round % 2 == 1);
        EXPECT_EQ(BodyOf(session.message), "b");
        session.End(&context);
    }
}

TEST(IMAPCacheLockRankTest, TakingAnOuterLockUnderAnInnerOneIsReported)
{
    static std::vector<std::pair<CacheLockRank, CacheLockRank>> reports;
    reports.clear();
    const CacheLockRankHandler previous = SetCacheLockRankHandler(
        [](CacheLockRank held, CacheLockRank wanted) { reports.emplace_back(held, wanted); });
    using R = CacheLockRank;
    // The inversions use mutexes of their own: taken in order elsewhere too,
    // they would make a real cycle that ThreadSanitizer reports as well.
    CacheMutex user{}, mailbox{}, otherMailbox{}, memory{};
    CacheMutex innerMailbox{}, outerUser{}, siblingMailbox{};
    const std::pair<CacheMutex*, R> mutexes[] = {
        {&user, R::User},          {&mailbox, R::Mailbox},     {&otherMailbox, R::Mailbox},
        {&memory, R::Memory},      {&innerMailbox, R::Mailbox}, {&outerUser, R::User},
        {&siblingMailbox, R::Mailbox}};
    for (const auto& [mutex, rank] : mutexes)
        sInitMutex(mutex, rank);
    {
        // In order, re-entered, and tried against the order: all fine.
        IMAPCacheMutex a(&user, true), b(&mailbox, true), c(&memory, true);
        IMAPCacheMutex again(&mailbox, true);
        IMAPCacheMutex tried(&otherMailbox, false);
        EXPECT_TRUE(tried.TryLock());
    }
    EXPECT_TRUE(reports.empty());
    {
        IMAPCacheMutex inner(&innerMailbox, true);
        IMAPCacheMutex outer(&outerUser, true); // the inversion
        IMAPCacheMutex sibling(&siblingMailbox, true);
    }
    const std::vector<std::pair<R, R>> expected = {{R::Mailbox, R::User},
                                                   {R::Mailbox, R::Mailbox}};
    EXPECT_EQ(reports, expected);
    // Released in any order, nothing stays recorded.
    reports.clear();
    CacheMutexLock(&innerMailbox);
    CacheMutexLock(&outerUser); // reported
    CacheMutexUnlock(&innerMailbox);
    CacheMutexUnlock(&outerUser);
    IMAPCacheMutex alone(&outerUser, true);
    EXPECT_EQ(reports.size(), 1u);
    alone.Unlock();
    SetCacheLockRankHandler(previous);
    for (const auto& [mutex, rank] : mutexes)
        sDestroyMutex(mutex);
}

} // namespace
