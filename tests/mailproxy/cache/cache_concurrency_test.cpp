// The cache under many threads: the lock behaviour it relies on, and readers
// that must only ever see a message's own bytes while writers add, replace,
// delete, change validity and move the limit.
#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "cache_fixture.h"
#include "core/log/locks.h"

namespace {

using namespace cachetest;

TEST_F(MessageCacheTest, AThreadThatReadsALockCannotTakeItForWritingAndNoTryWaits)
{
    void* lock = nullptr;
    ASSERT_EQ(QELProxyInitReaderWriterLock(&lock), 0);
    ASSERT_EQ(QELProxyLockReaderWriterLockForReading(lock), 0);
    entries.clear();
    // Granted, the reader's own add or eviction would free what it holds.
    EXPECT_FALSE(QELProxyTryLockingReaderWriterLockForWriting(lock));
    auto other = std::async(std::launch::async,
                            [lock] { return QELProxyTryLockingReaderWriterLockForWriting(lock); });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(other.get());
    EXPECT_TRUE(entries.empty()); // a busy lock is no failure
    ASSERT_EQ(QELProxyUnlockReaderWriterLock(lock), 0);
    EXPECT_TRUE(QELProxyTryLockingReaderWriterLockForWriting(lock));
    ASSERT_EQ(QELProxyUnlockReaderWriterLock(lock), 0);
    EXPECT_EQ(QELProxyCleanupReaderWriterLock(lock), 0);
}

TEST_F(MessageCacheTest, DeletesNeverWaitForAHolderOnAnotherThread)
{
    ASSERT_EQ(Add(At("1"), "one"), 0);
    QELProxyMailCacheMessage* held = Retrieve(At("1"));
    // Each runs on another thread while this one holds the message.
    const std::function<void()> deletions[] = {
        [&] { EXPECT_EQ(DeleteOne(At("1")), 0); },
        [&] { EXPECT_EQ(DeleteMailbox(At(""), 0), 0); },
        [&] { EXPECT_EQ(CheckValidity(At(""), 2), 0); },
        [&] { QELProxyMailSetMaxMessageCacheSize(0); },
    };
    for (const auto& deletion : deletions) {
        auto done = std::async(std::launch::async, deletion);
        ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(Contents(held), "one");
    }
    EXPECT_EQ(held->deletePending, 1);
    // Its unlock on this thread, with another thread's lookup in between.
    auto lookup = std::async(std::launch::async, [&] { return Peek(At("1")); });
    EXPECT_EQ(lookup.get(), std::nullopt);
    QELProxyMailCacheUnlockMessage(held);
    EXPECT_EQ(QELProxyMailCacheSize(), 0u);
}

// Bytes that name their place; a reader checks every byte against its key.
std::string Stamp(const Where& at, u32 port, size_t length)
{
    const std::string name = std::to_string(port) + "|" + at.user + "|" + at.mailbox + "|" +
                             at.key + "|";
    std::string bytes;
    while (bytes.size() < length)
        bytes += name;
    bytes.resize(length);
    return bytes;
}

TEST_F(MessageCacheTest, ReadersOnlyEverSeeTheBytesOfTheirKeyWhileWritersChurn)
{
    struct Place {
        Where at;
        u32 port;
    };
    std::vector<Place> places;
    const std::pair<QELProxyContextRef, u32> servers[] = {
        {pop->get(), 110}, {otherPort->get(), 111}, {otherAddress->get(), 1110}};
    for (const auto& [context, port] : servers)
        for (const char* user : {"u0", "u1"})
            for (const char* mailbox : {"INBOX", "Sent"})
                for (int key = 0; key < 24; ++key)
                    places.push_back({{context, user, mailbox, std::to_string(key)}, port});

    std::atomic<bool> done{false};
    std::atomic<long> wrong{0}, hits{0}, failures{0};
    auto reader = [&](unsigned seed) {
        std::mt19937 rng(seed);
        while (!done.load(std::memory_order_relaxed)) {
            const Place& place = places[rng() % places.size()];
            // A connection does other work between lookups; readers that
            // never pause would starve the writers of glibc's lock, which
            // lets new readers in while a writer waits.
            std::this_thread::yield();
            QELProxyMailCacheMessage* message = Retrieve(place.at);
            if (message == nullptr)
                continue;
            const std::string key(reinterpret_cast<char*>(message->key), message->keyLength);
            if (key != place.at.key || Contents(message) != Stamp(place.at, place.port,
                                                                  message->dataLength))
                ++wrong;
            ++hits;
            QELProxyMailCacheUnlockMessage(message);
        }
    };
    auto writer = [&](unsigned seed) {
        std::mt19937 rng(seed);
        std::vector<QELProxyMailCacheMessage*> held;
        for (int round = 0; round < 3000; ++round) {
            const Place& place = places[rng() % places.size()];
            const u32 validity = 1 + rng() % 2;
            switch (rng() % 10) {
            case 0:
                if (DeleteOne(place.at) != 0)
                    ++failures;
                break;
            case 1:
                if (DeleteMailbox(place.at, static_cast<u8>(rng() % 2)) != 0)
                    ++failures;
                break;
            case 2:
                if (CheckValidity(place.at, validity) != 0)
                    ++failures;
                break;
            case 3:
                QELProxyMailSetMaxMessageCacheSize(2000 + rng() % 100000);
                break;
            default: {
                QELError err = 0;
                const AddOptions options{static_cast<u8>(rng() % 2),
                                         static_cast<u8>(rng() % 8 == 0), validity};
                QELProxyMailCacheMessage* message =
                    AddHeld(place.at, Stamp(place.at, place.port, rng() % 1500), options, &err);
                if (err != 0)
                    ++failures;
                held.push_back(message);
                // Hold a few for a while, as a connection holds its list.
                if (held.size() > rng() % 8) {
                    QELProxyMailCacheUnlockMessage(held.front());
                    held.erase(held.begin());
                }
            }
            }
        }
        for (QELProxyMailCacheMessage* message : held)
            QELProxyMailCacheUnlockMessage(message);
    };

    std::vector<std::thread> readers;
    for (unsigned i = 0; i < 8; ++i)
        readers.emplace_back(reader, 100 + i);
    std::thread w1(writer, 1), w2(writer, 2);
    w1.join();
    w2.join();
    done.store(true);
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(hits.load(), 0);
}

} // namespace
