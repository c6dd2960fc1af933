// The purge's saves through the real record path and a host: which mailbox
// is stored, through whose handler, and a save that fails before it marks
// anything.
#include <gtest/gtest.h>

#include <string>

#include "persist_fixture.h"
#include "quota_probe.h"
#include "support/failing_allocator.h"

namespace {

using namespace cachepersisttest;
using cachetreetest::Owned;

class IMAPCacheQuotaPersistTest : public IMAPCachePersistTest {
protected:
    void SetUp() override
    {
        IMAPCachePersistTest::SetUp();
        server = Server("s");
        user = User(server, "u");
        mailbox = Mailbox(user, "INBOX");
    }
    void TearDown() override
    {
        if (holder != nullptr)
            holder->Release();
        mailbox->Release(&context);
        user->Release(&context);
        server->Release(&context);
        IMAPCachePersistTest::TearDown();
    }
    IMAPCacheMessage* Cached(IMAPCacheMailbox* in, unsigned uid, const std::string& body,
                             const std::string& envelope)
    {
        IMAPCacheMessage* message = Add(in, uid, body, envelope);
        message->Release();
        return message;
    }
    // A held message that already holds a body: swapping in another of a
    // different size charges without moving it between the indexes.
    void MakeHolder()
    {
        holder = Add(mailbox, 999, "h");
    }
    void Charge(QELProxyContext* through, size_t bytes)
    {
        IMAPCachePart part = cachetreetest::Part(std::string(bytes, 'x'));
        holder->SwapRawBody(through, part);
    }
    void AdvanceClockTo(uint64_t next)
    {
        while (IMAPCacheProbe::NextTimestamp(site) < next)
            site->GetNextTimestamp();
    }

    IMAPCacheServer* server = nullptr;
    IMAPCacheUser* user = nullptr;
    IMAPCacheMailbox* mailbox = nullptr;
    IMAPCacheMessage* holder = nullptr;
};

TEST_F(IMAPCacheQuotaPersistTest, TheUnsavedMailboxIsStoredOnceItsDataIsTwentyTimesOlder)
{
    MakeHolder();
    for (const uint64_t ageB : {199u, 200u}) {
        SCOPED_TRACE(ageB);
        IMAPCacheMailbox* other = Mailbox(user, "Other " + std::to_string(ageB));
        IMAPCacheMessage* b = Cached(other, 1, "", std::string(300, 'e'));
        AdvanceClockTo(b->Timestamp() + ageB - 10);
        IMAPCacheMessage* a = Cached(mailbox, unsigned(ageB), std::string(300, 'a'), "");
        AdvanceClockTo(a->Timestamp() + 10);
        site->SetMemoryQuota(int64_t(site->MemoryUsed()));
        host.ClearSeen();
        Charge(&context, 2 + ageB); // over the quota by a few bytes
        const bool stored = host.Count(kOpStoreRecord) == (ageB == 200 ? 1u : 0u);
        EXPECT_TRUE(stored) << host.Count(kOpStoreRecord);
        if (ageB == 200) {
            EXPECT_TRUE(host.Record(NameOf(other)).has_value());
            EXPECT_TRUE(b->IsEnvelopePersisted());
        } else {
            const unsigned char* data = nullptr;
            unsigned long length = 0;
            EXPECT_FALSE(a->PeekBody(&data, &length));
            EXPECT_FALSE(b->IsEnvelopePersisted());
        }
        other->Release(&context);
        const std::string name = "Other " + std::to_string(ageB);
        user->DeleteMailbox(&context, Bytes(name), name.size(), 0, 0);
        site->SetMemoryQuota(1 << 20);
    }
}

TEST_F(IMAPCacheQuotaPersistTest, AnotherUsersMailboxIsStoredThroughTheChargingContext)
{
    // Bob's session has a host of its own.
    FakeCacheHost bobsHost;
    QELProxyContext bobs{};
    bobs.sdkContext = sdk;
    bobsHost.Attach(bobs, "bob");
    IMAPCacheUser* bob = server->AcquireUser(&bobs, Bytes("bob"), 3);
    IMAPCacheMailbox* theirs = bob->AcquireMailbox(&bobs, Bytes("INBOX"), 5, 1, 1);
    IMAPCacheMessage* unsaved = theirs->AddAndAcquireMessage(&bobs, nullptr, 0, Owned("env"), 3,
                                                             nullptr, 0, 1, true);
    unsaved->Release();
    std::string name;
    IMAPCacheIO(&bobs, theirs).GetRecordName(name);
    bobsHost.ClearSeen();

    MakeHolder();
    site->SetMemoryQuota(0);
    host.ClearSeen();
    Charge(&context, 5);
    EXPECT_EQ(bobsHost.Count(kOpStoreRecord), 0u);
    ASSERT_EQ(host.Count(kOpStoreRecord), 1u);
    EXPECT_TRUE(host.Record(name).has_value());
    for (const SeenEvent& seen : host.Seen()) {
        EXPECT_EQ(seen.account, "alice");
    }
    EXPECT_FALSE(host.Reentered());
    theirs->Release(&bobs);
    bob->Release(&bobs);
}

TEST_F(IMAPCacheQuotaPersistTest, ASaveThatFailsBeforeMarkingAnythingEndsThePurge)
{
    IMAPCacheMessage* unsaved = Cached(mailbox, 1, "", std::string(100, 'e'));
    MakeHolder();
    site->SetMemoryQuota(0);
    host.ClearSeen();
    // Every allocation fails from here: the save gives up at its start.
    // The log lines would fail too; the capture is off meanwhile.
    QELProxyLibSetLoggingEventHandler(nullptr, nullptr);
    {
        ScopedAllocationFailure failing(1);
        Charge(&context, 4);
    }
    QELProxyLibSetLoggingEventHandler(&LogCapture::Handler, static_cast<LogCapture*>(this));
    EXPECT_EQ(host.Count(kOpStoreRecord), 0u);
    EXPECT_EQ(unsaved->Index(), kIMAPCacheIndexUnpersisted);
    EXPECT_FALSE(IMAPCacheProbe::Purging(site));
    EXPECT_TRUE(IMAPCacheProbe::SiteLocksFree(site));
    EXPECT_TRUE(IMAPCacheProbe::FreeElsewhere({IMAPCacheProbe::Lock(mailbox)}));
    EXPECT_EQ(site->MemoryUsed(), unsaved->MemoryCharged() + holder->MemoryCharged());
    // With memory back the next charge saves it and drops the envelope.
    Charge(&context, 8);
    EXPECT_EQ(host.Count(kOpStoreRecord), 1u);
    EXPECT_EQ(unsaved->MemoryCharged(), 0u);
}

} // namespace
