// The buddy list: its lock rule, adding and looking up by exact name,
// clearing a buddy, and who frees the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/log/locks.h"
#include "im/buddy/buddy_list.h"
#include "im/buddy/im_context.h"
#include "im/buddy/im_live_counts.h"

namespace {

// A context with only the core header's SDK context and the IM part.
struct BareContext {
    BareContext()
    {
        EXPECT_EQ(QELNewContext(kQELAPIVersion, &head.header.sdkContext), 0);
        EXPECT_EQ(QELProxyIMNewContext(context()), 0);
    }
    ~BareContext()
    {
        EXPECT_EQ(QELProxyIMFreeContext(context()), 0);
        QELFreeContext(head.header.sdkContext);
    }
    QELProxyContext* context() { return &head.header; }
    QELProxyIMContextHead head{};
};

// A list that frees itself with the test.
struct ScopedList {
    ScopedList() { EXPECT_EQ(qelNewBuddyList(&list), 0); }
    ~ScopedList()
    {
        if (list != nullptr) {
            EXPECT_EQ(qelReleaseBuddyList(list), 0);
        }
    }
    QELProxyIMBuddyList* list = nullptr;
};

// True when another thread finds the mutex held.
bool HeldElsewhere(pthread_mutex_t* mutex)
{
    bool busy = false;
    std::thread probe([&] {
        if (QELMutexTryLock(mutex) == 0)
            QELMutexUnlock(mutex);
        else
            busy = true;
    });
    probe.join();
    return busy;
}

TEST(BuddyList, LookupTakesTheMutexExactlyForAListAndANonEmptyName)
{
    ScopedList scoped;
    ASSERT_EQ(qelAddBuddyToList(scoped.list, "alice", nullptr, nullptr), 0);
    const struct {
        const char* name;
        bool found;
        bool held;
    } cases[] = {
        {nullptr, false, false}, {"", false, false}, {"bob", false, true}, {"alice", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        QELProxyIMBuddy* buddy = qelGetBuddyFromList(scoped.list, c.name);
        EXPECT_EQ(buddy != nullptr, c.found);
        EXPECT_EQ(HeldElsewhere(&scoped.list->mutex), c.held);
        if (c.held)
            QELMutexUnlock(&scoped.list->mutex);
    }
    EXPECT_EQ(qelGetBuddyFromList(nullptr, "alice"), nullptr);
    EXPECT_TRUE(qelBuddyInList(scoped.list, "alice"));
    EXPECT_FALSE(qelBuddyInList(scoped.list, "bob"));
    EXPECT_FALSE(HeldElsewhere(&scoped.list->mutex));
}

TEST(BuddyList, NamesMatchExactlyAndAnEmptyNameIsRefused)
{
    ScopedList scoped;
    EXPECT_EQ(qelAddBuddyToList(scoped.list, "", nullptr, nullptr), kQELError_BadParameters);
    EXPECT_EQ(qelAddBuddyToList(scoped.list, nullptr, nullptr, nullptr), kQELError_BadParameters);
    EXPECT_EQ(qelAddBuddyToList(nullptr, "alice", nullptr, nullptr), kQELError_BadParameters);
    ASSERT_EQ(qelAddBuddyToList(scoped.list, "alice", nullptr, nullptr), 0);
    ASSERT_EQ(qelAddBuddyToList(scoped.list, "bob", nullptr, nullptr), 0);
    EXPECT_EQ(qelAddBuddyToList(scoped.list, "alice", nullptr, nullptr), 0);
    EXPECT_EQ(scoped.list->head->next->next, nullptr) << "adding twice keeps one entry";
    // No name reaches another peer's record.
    for (const char* name : {"ali", "alicex", "Alice", "bo", "carol"}) {
        EXPECT_FALSE(qelBuddyInList(scoped.list, name)) << name;
    }
    QELProxyIMBuddy* bob = qelGetBuddyFromList(scoped.list, "bob");
    ASSERT_NE(bob, nullptr);
    EXPECT_STREQ(bob->name, "bob");
    EXPECT_EQ(bob->sdkContext, scoped.list->sdkContext);
    QELMutexUnlock(&scoped.list->mutex);
}

TEST(BuddyList, TwoThreadsAddingTheSamePeersAddEachOnce)
{
    ScopedList scoped;
    auto add = [&] {
        for (int i = 0; i < 200; ++i)
            EXPECT_EQ(qelAddBuddyToList(scoped.list, ("peer" + std::to_string(i)).c_str(), nullptr,
                                        nullptr),
                      0);
    };
    std::thread first(add);
    std::thread second(add);
    first.join();
    second.join();
    std::vector<std::string> names;
    for (QELProxyIMBuddy* b = scoped.list->head; b != nullptr; b = b->next)
        names.push_back(b->name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names.size(), 200u);
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

int gFreed = 0;
u32 CountingFree(void** value)
{
    ++gFreed;
    std::free(*value);
    *value = nullptr;
    return 1;
}

TEST(BuddyList, RemovingFreesTheUserValueOnce)
{
    gFreed = 0;
    ScopedList scoped;
    ASSERT_EQ(qelAddBuddyToList(scoped.list, "alice", std::malloc(8), CountingFree), 0);
    ASSERT_EQ(qelAddBuddyToList(scoped.list, "bob", std::malloc(8), CountingFree), 0);
    EXPECT_EQ(qelRemoveBuddyFromList(scoped.list, "carol"), 0);
    EXPECT_EQ(qelRemoveBuddyFromList(scoped.list, "alice"), 0);
    EXPECT_EQ(gFreed, 1);
    EXPECT_FALSE(qelBuddyInList(scoped.list, "alice"));
    EXPECT_TRUE(qelBuddyInList(scoped.list, "bob"));
    EXPECT_EQ(qelRemoveBuddyFromList(nullptr, "bob"), kQELError_BadParameters);
}

// A buddy in the middle of an exchange, its fields planted from the list's
// manager.
void Plant(QELProxyIMBuddyList* list, QELProxyIMBuddy* buddy)
{
    QELMemoryMgr* manager = QELPeekContextMemoryMgr(list->sdkContext);
    ASSERT_EQ(QELNewKeyDB(list->sdkContext, &buddy->peerKeyDB), 0);
    for (u8** field : {&buddy->responderNonce, &buddy->initiatorNonce, &buddy->keyI2R, &buddy->keyR2I})
        *field = static_cast<u8*>(QELNewSecureData(manager, 64, 0));
    buddy->initiatorKeyBlock = static_cast<u8*>(QELNewData(manager, 10));
    buddy->initiatorKeyBlockLength = 10;
    buddy->responderKeyBlock = static_cast<u8*>(QELNewData(manager, 12));
    buddy->responderKeyBlockLength = 12;
    const u8 key[32] = {};
    ASSERT_EQ(QELNewHMACContext(list->sdkContext, kQELHashAlgorithm_SHA256, key, 32, &buddy->hmacI2R), 0);
    ASSERT_EQ(QELNewHMACContext(list->sdkContext, kQELHashAlgorithm_SHA256, key, 32, &buddy->hmacR2I), 0);
    buddy->initiator = 1;
    buddy->peerKey = 1;
    buddy->state = kQELProxyIMState_Established;
    buddy->counterI2R = 5;
    buddy->counterR2I = 7;
    buddy->peerVersionMajor = 1;
    buddy->peerVersionMinor = 2;
}

TEST(BuddyList, ClearingDropsTheExchangeAndKeepsTheIdentity)
{
    ScopedList scoped;
    ASSERT_EQ(qelAddBuddyToList(scoped.list, "alice", nullptr, nullptr), 0);
    QELProxyIMBuddy* buddy = scoped.list->head;
    Plant(scoped.list, buddy);
    ASSERT_EQ(qelClearBuddy(buddy), 0);
    EXPECT_EQ(buddy->peerKeyDB, nullptr);
    EXPECT_EQ(buddy->initiatorNonce, nullptr);
    EXPECT_EQ(buddy->responderNonce, nullptr);
    EXPECT_EQ(buddy->keyI2R, nullptr);
    EXPECT_EQ(buddy->keyR2I, nullptr);
    EXPECT_EQ(buddy->initiatorKeyBlock, nullptr);
    EXPECT_EQ(buddy->responderKeyBlock, nullptr);
    EXPECT_EQ(buddy->hmacI2R, nullptr);
    EXPECT_EQ(buddy->hmacR2I, nullptr);
    EXPECT_EQ(buddy->initiatorKeyBlockLength + buddy->responderKeyBlockLength, 0u);
    EXPECT_EQ(buddy->counterI2R + buddy->counterR2I, 0u);
    EXPECT_EQ(buddy->peerKey, 0);
    EXPECT_EQ(buddy->state, kQELProxyIMState_None);
    EXPECT_EQ(buddy->bannerSent, 1);
    EXPECT_EQ(buddy->initiator, 1) << "the initiator flag stays";
    EXPECT_STREQ(buddy->name, "alice");
    EXPECT_EQ(buddy->peerVersionMinor, 2);
    EXPECT_EQ(qelClearBuddy(nullptr), kQELError_BadParameters);
}

TEST(BuddyList, ClearingStopsAtTheFirstFailingRelease)
{
    ScopedList scoped;
    ASSERT_EQ(qelAddBuddyToList(scoped.list, "alice", nullptr, nullptr), 0);
    QELProxyIMBuddy* buddy = scoped.list->head;
    Plant(scoped.list, buddy);
    // A block the crypto layer did not make: its release fails.
    u8* planted = buddy->keyI2R;
    buddy->keyI2R = static_cast<u8*>(std::malloc(64));
#ifdef NDEBUG
    EXPECT_EQ(qelClearBuddy(buddy), kQELError_BadParameters);
    EXPECT_EQ(buddy->peerKeyDB, nullptr);
    EXPECT_EQ(buddy->initiatorNonce, nullptr) << "released before the failure";
    EXPECT_NE(buddy->keyR2I, nullptr) << "nothing after the failure";
    EXPECT_NE(buddy->hmacR2I, nullptr);
    EXPECT_EQ(buddy->state, kQELProxyIMState_Established) << "the state stays";
    EXPECT_EQ(buddy->counterI2R, 5u);
    // The list-wide clear stops there too, and passes the code on.
    EXPECT_EQ(qelClearBuddyList(scoped.list), kQELError_BadParameters);
#else
    // Debug builds of the crypto layer assert on a block that is not theirs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(qelClearBuddy(buddy), "not a block");
#endif
    std::free(buddy->keyI2R);
    buddy->keyI2R = planted;
    EXPECT_EQ(qelClearBuddyList(scoped.list), 0);
    EXPECT_EQ(buddy->keyR2I, nullptr);
    EXPECT_EQ(qelClearBuddyList(nullptr), kQELError_BadParameters);
}

TEST(BuddyList, TheListGoesWithItsLastHolderInAnyOrder)
{
    const i64 start = qelIMLiveBuddyLists();
    // Holders: the maker, two attached contexts, two records keeping the list.
    const std::vector<int> orders[] = {{0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {1, 3, 0, 4, 2}, {2, 0, 4, 1, 3}};
    for (const auto& order : orders) {
        gFreed = 0;
        QELProxyIMBuddyList* list = nullptr;
        ASSERT_EQ(qelNewBuddyList(&list), 0);
        ASSERT_EQ(qelAddBuddyToList(list, "alice", std::malloc(8), CountingFree), 0);
        ASSERT_EQ(qelAddBuddyToList(list, "bob", std::malloc(8), CountingFree), 0);
        BareContext first;
        BareContext second;
        ASSERT_EQ(qelAttachBuddyList(first.context(), list), 0);
        EXPECT_EQ(qelAttachBuddyList(first.context(), list), kQELError_BadParameters);
        ASSERT_EQ(qelAttachBuddyList(second.context(), list), 0);
        ASSERT_EQ(qelRetainBuddyList(list), 0);
        ASSERT_EQ(qelRetainBuddyList(list), 0);
        EXPECT_EQ(list->referenceCount, 5u);
        for (size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(qelIMLiveBuddyLists(), start + 1);
            EXPECT_EQ(gFreed, 0);
            switch (order[i]) {
            case 1: EXPECT_EQ(QELProxyIMFreeContext(first.context()), 0); break;
            case 2: EXPECT_EQ(QELProxyIMFreeContext(second.context()), 0); break;
            default: EXPECT_EQ(qelReleaseBuddyList(list), 0); break;
            }
        }
        EXPECT_EQ(gFreed, 2) << "each user value once";
        EXPECT_EQ(qelIMLiveBuddyLists(), start);
    }
}

TEST(BuddyList, HoldersOnManyThreads)
{
    const i64 start = qelIMLiveBuddyLists();
    QELProxyIMBuddyList* list = nullptr;
    ASSERT_EQ(qelNewBuddyList(&list), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        ASSERT_EQ(qelRetainBuddyList(list), 0);
        threads.emplace_back([list, t] {
            for (int i = 0; i < 50; ++i) {
                EXPECT_EQ(qelRetainBuddyList(list), 0);
                EXPECT_EQ(qelAddBuddyToList(list, ("p" + std::to_string(i % 7)).c_str(), nullptr, nullptr), 0);
                if (QELProxyIMBuddy* b = qelGetBuddyFromList(list, "p3"))
                    b->state = static_cast<u32>(t % 2);
                QELMutexUnlock(&list->mutex);
                EXPECT_EQ(qelClearBuddyList(list), 0);
                EXPECT_EQ(qelReleaseBuddyList(list), 0);
            }
            EXPECT_EQ(qelReleaseBuddyList(list), 0);
        });
    }
    EXPECT_EQ(qelReleaseBuddyList(list), 0);
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(qelIMLiveBuddyLists(), start);
}

TEST(BuddyList, ReleaseAndRetainRefuseNoList)
{
    EXPECT_EQ(qelRetainBuddyList(nullptr), kQELError_BadParameters);
    EXPECT_EQ(qelReleaseBuddyList(nullptr), kQELError_BadParameters);
    EXPECT_EQ(qelNewBuddyList(nullptr), kQELError_BadParameters);
    QELProxyIMContextHead head{};
    EXPECT_EQ(qelAttachBuddyList(&head.header, nullptr), kQELError_BadParameters);
    EXPECT_EQ(QELProxyIMInit(), 0);
    QELProxyIMCleanup();
}

} // namespace
