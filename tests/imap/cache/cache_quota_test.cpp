// The memory quota and its purge: what is dropped and in which order, what
// is never touched, when a mailbox is saved instead, and that every lock,
// the purging flag and the accounting come out right when a purge fails.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "cache_fixture.h"
#include "imap/cache/cache_quota.h"
#include "imap/cache/imap_cache_io.h"
#include "imap/frame/exception.h"
#include "quota_probe.h"
#include "support/failing_allocator.h"


namespace {

using namespace cachetreetest;
using namespace std::chrono_literals;

// The purge's save, recorded; a stand-in for the host's record store that
// marks what it wrote as the real save does.
struct SaveLog {
    static inline std::vector<std::pair<IMAPCacheMailbox*, QELProxyContext*>> saves;
    static inline enum { Write, Nothing, Throw } mode = Write;

    static void Save(IMAPCacheMailbox* mailbox, QELProxyContext* context)
    {
        saves.emplace_back(mailbox, context);
        if (mode == Throw)
            QEL_THROW("test save", kQELError_OutOfMemory);
        if (mode == Nothing)
            return;
        IMAPCacheWriter plain(context, mailbox);
        mailbox->WritePlainRecord(plain);
    }
};

int gRankReports = 0;

class IMAPCacheQuotaTest : public IMAPCacheTreeTest {
protected:
    void SetUp() override
    {
        IMAPCacheTreeTest::SetUp();
        IMAPCacheSite::DeleteSite(site);
        IMAPCacheSite::MakeSite(30720, 10, &site);
        SaveLog::saves.clear();
        SaveLog::mode = SaveLog::Write;
        previousSave = SetIMAPCachePurgeSave(&SaveLog::Save);
        gRankReports = 0;
        previousRank = SetCacheLockRankHandler([](CacheLockRank, CacheLockRank) { ++gRankReports; });
        server = Server("s");
        user = User(server, "u");
        mailbox = Mailbox(user, "INBOX");
    }
    void TearDown() override
    {
        for (IMAPCacheMessage* message : held)
            message->Release();
        mailbox->Release(&context);
        user->Release(&context);
        server->Release(&context);
        EXPECT_EQ(site->HeldReferences(), 0u);
        EXPECT_EQ(gRankReports, 0);
        SetCacheLockRankHandler(previousRank);
        SetIMAPCachePurgeSave(previousSave);
        IMAPCacheTreeTest::TearDown();
    }

    // A message added and released at once, so that a purge may work on it.
    IMAPCacheMessage* Cached(IMAPCacheMailbox* in, unsigned uid, const std::string& body,
                             const std::string& envelope = "",
                             const std::string& bodystructure = "")
    {
        IMAPCacheMessage* message = Add(in, uid, body, envelope, bodystructure);
        message->Release();
        return message;
    }
    // A message kept referenced until teardown; its swaps start purges that
    // cannot touch it.
    IMAPCacheMessage* Held(IMAPCacheMailbox* in, unsigned uid)
    {
        IMAPCacheMessage* message = Add(in, uid, "");
        held.push_back(message);
        return message;
    }
    static void Charge(IMAPCacheMessage* message, size_t bytes)
    {
        IMAPCachePart part = Part(std::string(bytes, 'x'));
        message->SwapRawBody(nullptr, part);
    }
    void ChargeWith(IMAPCacheMessage* message, size_t bytes)
    {
        IMAPCachePart part = Part(std::string(bytes, 'x'));
        message->SwapRawBody(&context, part);
    }
    // Burns timestamps until the next one is `next`.
    void AdvanceClockTo(uint64_t next)
    {
        while (IMAPCacheProbe::NextTimestamp(site) < next)
            site->GetNextTimestamp();
    }
    static bool BodyHeld(IMAPCacheMessage* message)
    {
        const unsigned char* data = nullptr;
        unsigned long length = 0;
        return message->PeekBody(&data, &length);
    }
    int Count(const std::string& line) const
    {
        int count = 0;
        for (const CapturedEntry& entry : entries)
            count += entry.visible == line;
        return count;
    }
    uint64_t Charges(std::initializer_list<IMAPCacheMessage*> messages)
    {
        uint64_t sum = 0;
        for (IMAPCacheMessage* message : messages)
            sum += message->MemoryCharged();
        return sum;
    }

    static constexpr const char* kViolation = "cache: violating memory quota for request size %d bytes";
    static std::string Violation(long long delta)
    {
        char line[100];
        std::snprintf(line, sizeof line, kViolation, int(delta));
        return line;
    }

    IMAPCacheServer* server = nullptr;
    IMAPCacheUser* user = nullptr;
    IMAPCacheMailbox* mailbox = nullptr;
    std::vector<IMAPCacheMessage*> held;
    IMAPCachePurgeSave previousSave = nullptr;
    CacheLockRankHandler previousRank = nullptr;
};

TEST_F(IMAPCacheQuotaTest, AQuotaOfZeroOrBelowPurgesOnEveryPositiveCharge)
{
    for (long long quota : {0LL, -5LL}) {
        SCOPED_TRACE(quota);
        site->SetMemoryQuota(quota);
        EXPECT_EQ(site->MemoryQuota(), 0);
        entries.clear();
        IMAPCacheMailbox* box = Mailbox(user, "Q");
        IMAPCacheMessage* first = Cached(box, 1, std::string(100, 'a'));
        IMAPCacheMessage* second = Cached(box, 2, std::string(50, 'b'));
        // The second's own charge, made while it is held, dropped the first;
        // its own bytes could not go, so the charge stands above the quota.
        EXPECT_FALSE(BodyHeld(first));
        EXPECT_TRUE(BodyHeld(second));
        EXPECT_EQ(site->MemoryUsed(), 50u);
        EXPECT_EQ(Count(Violation(50)), 1);
        EXPECT_EQ(Count(Violation(100)), 1); // the first's charge found nothing
        // Any positive charge, here one byte: the second goes too.
        IMAPCacheMessage* holder = Add(box, 3, "");
        Charge(holder, 1);
        EXPECT_FALSE(BodyHeld(second));
        EXPECT_EQ(site->MemoryUsed(), 1u);
        holder->Release();
        box->Release(&context);
        user->DeleteMailbox(&context, Bytes("Q"), 1, 0, 0);
        EXPECT_EQ(site->MemoryUsed(), 0u);
    }
}

TEST_F(IMAPCacheQuotaTest, APurgeEndsAtTheQuotaLessItsMarginDroppingTheOldestFirst)
{
    std::vector<IMAPCacheMessage*> messages;
    for (unsigned uid = 0; uid < 30; ++uid) {
        messages.push_back(Cached(mailbox, uid, std::string(1000, 'a'), "env", "bs"));
        // 1005 bytes each: the 31st charge crosses 30720.
        EXPECT_EQ(site->MemoryUsed(), 1005u * (uid + 1));
    }
    messages.push_back(Cached(mailbox, 30, std::string(1000, 'a')));
    // Down to at most 27648: the four oldest lose their bodies (the
    // unsaved envelopes and bodystructures stay, and 4 x 1005 dropped
    // leaves 27124 with the new body).
    EXPECT_EQ(site->MemoryUsed(), 31000u + 30 * 5 - 4000);
    EXPECT_LE(site->MemoryUsed(), 27648u);
    for (unsigned uid = 0; uid <= 30; ++uid) {
        SCOPED_TRACE(uid);
        const unsigned char* data = nullptr;
        unsigned long length = 0;
        EXPECT_EQ(messages[uid]->PeekBody(&data, &length), uid >= 4);
        EXPECT_EQ(length, 1000u);
        EXPECT_EQ(messages[uid]->MemoryCharged(), uid < 4 ? 5u : uid < 30 ? 1005u : 1000u);
    }
    // A dropped body keeps the message clean; what is left is unsaved.
    EXPECT_EQ(messages[0]->Index(), kIMAPCacheIndexUnpersisted);
    EXPECT_TRUE(SaveLog::saves.empty());
    EXPECT_EQ(site->AgeIndexSize(kIMAPCacheIndexCleanable), 27u);
}

TEST_F(IMAPCacheQuotaTest, ADroppedBodyKeepsItsLengthAndLeavesACleanMessageOutOfTheIndexes)
{
    IMAPCacheMessage* message = Cached(mailbox, 7, "the body");
    message->SetDirty(0);
    site->SetMemoryQuota(0);
    Charge(Held(mailbox, 8), 1);
    const unsigned char* data = nullptr;
    unsigned long length = 0;
    EXPECT_FALSE(message->PeekBody(&data, &length));
    EXPECT_EQ(length, 8u);
    EXPECT_FALSE(message->IsDirty());
    EXPECT_EQ(message->Index(), kIMAPCacheIndexNone);
    EXPECT_EQ(message->MemoryCharged(), 0u);
}

TEST_F(IMAPCacheQuotaTest, ALowerQuotaPurgesNothingUntilTheNextPositiveCharge)
{
    IMAPCacheMessage* old = Cached(mailbox, 1, std::string(2000, 'a'));
    IMAPCacheMessage* holder = Held(mailbox, 2);
    Charge(holder, 10);
    site->SetMemoryQuota(100);
    EXPECT_TRUE(BodyHeld(old));
    // Uncharging purges nothing either.
    IMAPCachePart none;
    holder->SwapRawBody(nullptr, none);
    EXPECT_TRUE(BodyHeld(old));
    EXPECT_EQ(site->MemoryUsed(), 2000u);
    Charge(holder, 10);
    EXPECT_FALSE(BodyHeld(old));
    EXPECT_EQ(site->MemoryUsed(), 10u);
}

TEST_F(IMAPCacheQuotaTest, ReferencedMessagesBusyMailboxesAndMailboxesLockedElsewhereAreSkipped)
{
    IMAPCacheMailbox* busy = Mailbox(user, "Busy");
    IMAPCacheMailbox* locked = Mailbox(user, "Locked");
    IMAPCacheMessage* inBusy = Cached(busy, 1, std::string(100, 'a'));
    IMAPCacheMessage* inLocked = Cached(locked, 1, std::string(100, 'b'));
    IMAPCacheMessage* referenced = Add(mailbox, 1, std::string(100, 'c'));
    held.push_back(referenced);
    IMAPCacheProbe::SetBusy(busy, true);
    // A session on another thread holds the mailbox while the purge runs.
    std::promise<void> taken, done;
    std::thread holder([&] {
        CacheMutexLock(IMAPCacheProbe::Lock(locked));
        taken.set_value();
        done.get_future().wait();
        CacheMutexUnlock(IMAPCacheProbe::Lock(locked));
    });
    taken.get_future().wait();
    site->SetMemoryQuota(0);
    entries.clear();
    ChargeWith(Held(mailbox, 2), 20);
    done.set_value();
    holder.join();
    EXPECT_TRUE(BodyHeld(inBusy));
    EXPECT_TRUE(BodyHeld(inLocked));
    EXPECT_TRUE(BodyHeld(referenced));
    EXPECT_EQ(Count(Violation(20)), 1);
    EXPECT_EQ(site->MemoryUsed(), 320u);
    EXPECT_TRUE(SaveLog::saves.empty());
    // Once free, the next charge drops them.
    IMAPCacheProbe::SetBusy(busy, false);
    Charge(held.back(), 30);
    EXPECT_FALSE(BodyHeld(inBusy));
    EXPECT_FALSE(BodyHeld(inLocked));
    EXPECT_TRUE(BodyHeld(referenced));
    busy->Release(&context);
    locked->Release(&context);
}

TEST_F(IMAPCacheQuotaTest, UnsavedDataIsSavedOnlyOnceItIsTwentyTimesOlderThanTheDroppable)
{
    struct Case {
        uint64_t ageA, ageB;
        bool saved;
    };
    for (const Case c : {Case{10, 199, false}, Case{10, 200, true}, Case{1, 20, true}}) {
        SCOPED_TRACE(c.ageB);
        SaveLog::saves.clear();
        site->SetMemoryQuota(1 << 20);
        IMAPCacheMailbox* other = Mailbox(user, "Other");
        IMAPCacheMessage* holder = Held(mailbox, 100 + unsigned(c.ageB));
        IMAPCacheMessage* b = Cached(other, 1, "", std::string(300, 'e'));
        const uint64_t bornB = b->Timestamp();
        AdvanceClockTo(bornB + (c.ageB - c.ageA));
        IMAPCacheMessage* a = Cached(mailbox, 1, std::string(300, 'a'));
        ASSERT_EQ(a->Timestamp(), bornB + c.ageB - c.ageA);
        AdvanceClockTo(a->Timestamp() + c.ageA);
        EXPECT_EQ(b->Index(), kIMAPCacheIndexUnpersisted);
        EXPECT_EQ(a->Index(), kIMAPCacheIndexCleanable);
        // One round's worth over the quota.
        site->SetMemoryQuota(site->MemoryUsed());
        ChargeWith(holder, 1);
        if (c.saved) {
            ASSERT_EQ(SaveLog::saves.size(), 1u);
            EXPECT_EQ(SaveLog::saves[0].first, other);
            EXPECT_TRUE(Logged("cache: serializing a mailbox"));
            // Saved, B's envelope was droppable and the oldest: gone next.
            EXPECT_TRUE(b->IsEnvelopePersisted());
            EXPECT_EQ(b->MemoryCharged(), 0u);
            EXPECT_TRUE(BodyHeld(a));
        } else {
            EXPECT_TRUE(SaveLog::saves.empty());
            EXPECT_FALSE(BodyHeld(a));
            EXPECT_EQ(b->MemoryCharged(), 300u);
        }
        other->Release(&context);
        user->DeleteMailbox(&context, Bytes("Other"), 5, 0, 0);
        mailbox->DeleteMessage(1);
    }
}

TEST_F(IMAPCacheQuotaTest, AnUnpaddedMailboxLosesItsBodystructureBeforeAnySave)
{
    IMAPCacheMailbox* unpadded =
        user->AcquireMailbox(&context, Bytes("Plain"), 5, 1, 0);
    // Only a bodystructure: dropping it takes the message out of the indexes.
    IMAPCacheMessage* alone = Cached(unpadded, 1, "", "", std::string(200, 's'));
    // With an envelope too it stays unsaved and is saved.
    IMAPCacheMessage* both = Cached(unpadded, 2, "", std::string(200, 'e'), std::string(200, 's'));
    site->SetMemoryQuota(0);
    IMAPCacheMessage* holder = Held(mailbox, 1);
    ChargeWith(holder, 1);
    EXPECT_EQ(alone->Index(), kIMAPCacheIndexNone);
    EXPECT_EQ(alone->MemoryCharged(), 0u);
    EXPECT_FALSE(alone->IsBodystructurePersisted());
    // One save, for the second message; after it its envelope was dropped.
    ASSERT_EQ(SaveLog::saves.size(), 1u);
    EXPECT_EQ(Count("cache: serializing a mailbox"), 1);
    EXPECT_EQ(both->MemoryCharged(), 0u);
    EXPECT_TRUE(both->IsEnvelopePersisted());
    EXPECT_FALSE(both->IsBodystructurePersisted());
    EXPECT_EQ(site->MemoryUsed(), 1u);
    unpadded->Release(&context);
}

TEST_F(IMAPCacheQuotaTest, APurgeSavesAnotherUsersMailboxThroughTheChargingContext)
{
    IMAPCacheUser* someoneElse = User(server, "v");
    IMAPCacheMailbox* theirs = Mailbox(someoneElse, "INBOX");
    Cached(theirs, 1, "", std::string(100, 'e'));
    site->SetMemoryQuota(0);
    QELProxyContext mine{};
    IMAPCacheMessage* holder = Held(mailbox, 1);
    IMAPCachePart part = Part("x");
    holder->SwapRawBody(&mine, part);
    ASSERT_EQ(SaveLog::saves.size(), 1u);
    EXPECT_EQ(SaveLog::saves[0].first, theirs);
    EXPECT_EQ(SaveLog::saves[0].second, &mine);
    theirs->Release(&context);
    someoneElse->Release(&context);
}

// A purge that could loop for ever: ended from outside when it overruns.
template <class F>
void WithinSeconds(F&& work)
{
    auto finished = std::async(std::launch::async, std::forward<F>(work));
    if (finished.wait_for(20s) != std::future_status::ready) {
        std::fputs("the purge did not end\n", stderr);
        std::abort();
    }
    finished.get();
}

TEST_F(IMAPCacheQuotaTest, ASaveThatMarksNothingOrNoContextEndsThePurgeInsteadOfLooping)
{
    IMAPCacheMessage* unsaved = Cached(mailbox, 1, "", std::string(100, 'e'));
    IMAPCacheMessage* holder = Held(mailbox, 2);
    site->SetMemoryQuota(0);
    // Without a context nothing can be saved: no candidate at all.
    WithinSeconds([&] { Charge(holder, 3); });
    EXPECT_TRUE(SaveLog::saves.empty());
    EXPECT_EQ(Count(Violation(3)), 1);
    size_t size = 3;
    for (auto mode : {SaveLog::Nothing, SaveLog::Throw}) {
        SaveLog::mode = mode;
        SaveLog::saves.clear();
        entries.clear();
        size += 4;
        WithinSeconds([&] { ChargeWith(holder, size); });
        EXPECT_EQ(SaveLog::saves.size(), 1u);
        EXPECT_EQ(Count(Violation(4)), 1);
        EXPECT_EQ(unsaved->Index(), kIMAPCacheIndexUnpersisted);
        EXPECT_FALSE(IMAPCacheProbe::Purging(site));
        EXPECT_TRUE(IMAPCacheProbe::SiteLocksFree(site));
        EXPECT_TRUE(IMAPCacheProbe::FreeElsewhere({IMAPCacheProbe::Lock(mailbox)}));
    }
    EXPECT_EQ(site->MemoryUsed(), 111u);
    EXPECT_EQ(Charges({unsaved, holder}), 111u);
}

TEST_F(IMAPCacheQuotaTest, AnExceptionInAPurgeLeavesTheLocksFreeAndTheAccountingExact)
{
    IMAPCacheMailbox* other = Mailbox(user, "Other");
    // Dropping its body moves it to the unsaved index: a new index entry,
    // whose allocation fails.
    IMAPCacheMessage* victim = Cached(other, 1, std::string(500, 'a'), std::string(50, 'e'));
    IMAPCacheMessage* holder = Held(mailbox, 1);
    site->SetMemoryQuota(0);
    {
        ScopedAllocationFailure failing(1);
        EXPECT_THROW(ChargeWith(holder, 10), std::bad_alloc);
    }
    EXPECT_FALSE(IMAPCacheProbe::Purging(site));
    EXPECT_TRUE(IMAPCacheProbe::SiteLocksFree(site));
    EXPECT_TRUE(IMAPCacheProbe::FreeElsewhere(
        {IMAPCacheProbe::Lock(mailbox), IMAPCacheProbe::Lock(other)}));
    EXPECT_EQ(site->MemoryUsed(), Charges({victim, holder}));
    // Nothing stays recorded as held on this thread: a user lock now would
    // be reported against it.
    User(server, "later")->Release(&context);
    EXPECT_EQ(gRankReports, 0);
    // The mailbox goes, its messages with it: nothing may stay charged.
    other->Release(&context);
    user->DeleteMailbox(&context, Bytes("Other"), 5, 0, 0);
    EXPECT_EQ(site->MemoryUsed(), holder->MemoryCharged());
    // The save throws: the same.
    IMAPCacheMessage* unsaved = Cached(mailbox, 5, "", std::string(100, 'e'));
    SaveLog::mode = SaveLog::Throw;
    ChargeWith(holder, 20);
    EXPECT_EQ(SaveLog::saves.size(), 1u);
    EXPECT_FALSE(IMAPCacheProbe::Purging(site));
    EXPECT_TRUE(IMAPCacheProbe::SiteLocksFree(site));
    EXPECT_EQ(site->MemoryUsed(), Charges({unsaved, holder}));
    mailbox->DeleteMessage(5);
    EXPECT_EQ(site->MemoryUsed(), holder->MemoryCharged());
}

// Threads charging at once, each purging others' mailboxes by try-lock only.
TEST_F(IMAPCacheQuotaTest, ThreadsChargingAtOncePurgeEachOthersMailboxes)
{
    site->SetMemoryQuota(20000);
    constexpr int kThreads = 6;
    std::vector<std::thread> threads;
    std::vector<IMAPCacheMailbox*> boxes(kThreads);
    for (int t = 0; t < kThreads; ++t)
        boxes[t] = Mailbox(user, "box" + std::to_string(t));
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            QELProxyContext mine{};
            for (unsigned i = 0; i < 300; ++i) {
                const std::string body(100 + (i * 37 + t) % 900, char('a' + t));
                IMAPCacheMessage* message = boxes[t]->AddAndAcquireMessage(
                    &mine, Owned(body), body.size(), Owned("env"), 3, nullptr, 0, i % 40, true);
                const unsigned char* data = nullptr;
                unsigned long length = 0;
                if (message->PeekBody(&data, &length)) {
                    EXPECT_EQ(data[0], 'a' + t);
                }
                message->Release();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(IMAPCacheProbe::Purging(site));
    EXPECT_TRUE(IMAPCacheProbe::SiteLocksFree(site));
    uint64_t charged = 0;
    for (IMAPCacheMailbox* box : boxes) {
        for (unsigned uid = 0; uid < 40; ++uid) {
            IMAPCacheMessage* message = box->AddAndAcquireMessage(&context, nullptr, 0, nullptr,
                                                                  0, nullptr, 0, uid, false);
            if (message != nullptr) {
                charged += message->MemoryCharged();
                message->Release();
            }
        }
    }
    EXPECT_EQ(site->MemoryUsed(), charged);
    for (IMAPCacheMailbox* box : boxes)
        box->Release(&context);
}

} // namespace
