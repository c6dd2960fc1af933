// A save the host refuses leaves the mailbox dirty, so the next save, made
// by whichever path comes next (LOGOUT, a purge, the shutdown), stores what
// was learnt although nothing changed in between.
#include <gtest/gtest.h>

#include <string>

#include "persist_fixture.h"

namespace cachepersisttest {
namespace {

using cachetreetest::Owned;

enum class SavePath { Logout, Purge, Shutdown };

const char* PathName(SavePath path)
{
    switch (path) {
    case SavePath::Logout:
        return "logout";
    case SavePath::Purge:
        return "purge";
    case SavePath::Shutdown:
        return "shutdown";
    }
    return "?";
}

// Alice's INBOX in the process-wide cache (the shutdown saves that one),
// holding a known-plain UID and a message whose envelope is not yet saved.
class IMAPCacheSaveRetryTest : public IMAPCachePersistTest {
protected:
    void Open()
    {
        ASSERT_EQ(QELProxyIMAPCacheInit(1 << 20, 0), 0);
        root = IMAPCacheSite::GetInstance();
        server = root->AcquireServer(&context, Bytes("s"), 1);
        user = server->AcquireUser(&context, Bytes("alice"), 5);
        inbox = user->AcquireMailbox(&context, Bytes("INBOX"), 5, 1, 1);
        inbox->AddKnownNonQELUID(3);
        inbox->AddAndAcquireMessage(&context, nullptr, 0, Owned("(\"env\")"), 7, nullptr, 0, 1, true)
            ->Release();
        // Referenced, so a purge never takes it: it only charges memory.
        holder = inbox->AddAndAcquireMessage(&context, Owned("h"), 1, nullptr, 0, nullptr, 0, 999,
                                             true);
        host.ClearSeen();
    }
    void Save(SavePath path)
    {
        switch (path) {
        case SavePath::Logout:
            user->Serialize(&context);
            break;
        case SavePath::Purge: {
            root->SetMemoryQuota(0);
            IMAPCachePart bigger = cachetreetest::Part("hh");
            holder->SwapRawBody(&context, bigger);
            root->SetMemoryQuota(1 << 20);
            break;
        }
        case SavePath::Shutdown:
            Close();
            ASSERT_EQ(QELProxyIMAPCacheCleanup(&FakeCacheHost::Handler, &host), 0);
            break;
        }
    }
    void Close()
    {
        if (holder == nullptr)
            return;
        holder->Release();
        inbox->Release(&context);
        user->Release(&context);
        server->Release(&context);
        holder = nullptr;
    }
    void TearDown() override
    {
        Close();
        QELProxyIMAPCacheCleanup(nullptr, nullptr);
        IMAPCachePersistTest::TearDown();
    }

    IMAPCacheSite* root = nullptr;
    IMAPCacheServer* server = nullptr;
    IMAPCacheUser* user = nullptr;
    IMAPCacheMailbox* inbox = nullptr;
    IMAPCacheMessage* holder = nullptr;
};

TEST_F(IMAPCacheSaveRetryTest, AFailedStoreIsRetriedByTheNextSaveOfAnyPath)
{
    const struct {
        SavePath failing;
        SavePath retry;
    } cases[] = {
        {SavePath::Logout, SavePath::Logout},
        {SavePath::Logout, SavePath::Shutdown},
        {SavePath::Purge, SavePath::Logout},
        {SavePath::Purge, SavePath::Shutdown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(PathName(c.failing)) + " then " + PathName(c.retry));
        Open();
        host.ClearFaults();
        host.FailCall(kOpStoreRecord, 1, kQELError_FileIO);
        const std::string name = NameOf(inbox);
        ASSERT_FALSE(host.Record(name).has_value());

        Save(c.failing);
        ASSERT_EQ(host.Count(kOpStoreRecord), 1u);
        EXPECT_FALSE(host.Record(name).has_value());
        EXPECT_TRUE(inbox->IsFaulty());
        EXPECT_TRUE(inbox->IsDirty());

        // Nothing new is learnt in between; the retry still stores.
        Save(c.retry);
        EXPECT_EQ(host.Count(kOpStoreRecord), 2u);
        ASSERT_TRUE(host.Record(name).has_value());
        if (c.retry != SavePath::Shutdown) {
            EXPECT_FALSE(inbox->IsFaulty());
            EXPECT_FALSE(inbox->IsDirty());
            // Stored once: the shutdown finds nothing left to write.
            Save(SavePath::Shutdown);
            EXPECT_EQ(host.Count(kOpStoreRecord), 2u);
        }

        // The stored record holds the UIDs learnt before the failure.
        IMAPCacheServer* again = Server("s");
        IMAPCacheUser* alice = User(again, "alice");
        IMAPCacheMailbox* loaded = Mailbox(alice, "INBOX");
        EXPECT_EQ(loaded->KnownPlainText(), "3");
        EXPECT_EQ(loaded->MessageCount(), 2u);
        loaded->Release(&context);
        alice->DeleteMailbox(&context, Bytes("INBOX"), 5, 0, 0);
        alice->Release(&context);
        again->Release(&context);
        ASSERT_FALSE(host.Record(name).has_value());
    }
}

} // namespace
} // namespace cachepersisttest
