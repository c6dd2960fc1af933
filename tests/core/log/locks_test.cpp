#include "core/log/locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>
#include <vector>

#include "core/log/os_errors.h"
#include "core/log/threads.h"
#include "core/log_capture.h"

namespace {

// Runs `work` on a thread of its own and returns its result.
template <typename Work>
auto OnOtherThread(Work work)
{
    return std::async(std::launch::async, work).get();
}

class ReaderWriterLock : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        ASSERT_EQ(QELProxyInitReaderWriterLock(&lock), kQELError_NoErr);
        ASSERT_NE(lock, nullptr);
    }
    void TearDown() override
    {
        EXPECT_EQ(QELProxyCleanupReaderWriterLock(lock), kQELError_NoErr);
        LogCapture::TearDown();
    }
    bool OtherThreadCanRead()
    {
        return OnOtherThread([this] {
            const bool taken = QELProxyTryLockingReaderWriterLockForReading(lock);
            if (taken)
                QELProxyUnlockReaderWriterLock(lock);
            return taken;
        });
    }
    bool OtherThreadCanWrite()
    {
        return OnOtherThread([this] {
            const bool taken = QELProxyTryLockingReaderWriterLockForWriting(lock);
            if (taken)
                QELProxyUnlockReaderWriterLock(lock);
            return taken;
        });
    }
    void* lock = nullptr;
};

TEST_F(ReaderWriterLock, WriterReentersAndOnlyTheLastUnlockReleases)
{
    LogEverything();
    ASSERT_EQ(QELProxyLockReaderWriterLockForWriting(lock), kQELError_NoErr);
    ASSERT_EQ(QELProxyLockReaderWriterLockForWriting(lock), kQELError_NoErr);
    ASSERT_EQ(QELProxyLockReaderWriterLockForReading(lock), kQELError_NoErr);
    EXPECT_TRUE(QELProxyTryLockingReaderWriterLockForReading(lock)); // nested as well

    for (int remaining = 4; remaining > 1; --remaining) {
        EXPECT_FALSE(OtherThreadCanRead()) << remaining;
        EXPECT_FALSE(OtherThreadCanWrite()) << remaining;
        ASSERT_EQ(QELProxyUnlockReaderWriterLock(lock), kQELError_NoErr);
    }
    EXPECT_FALSE(OtherThreadCanRead());
    ASSERT_EQ(QELProxyUnlockReaderWriterLock(lock), kQELError_NoErr);
    EXPECT_TRUE(OtherThreadCanRead());
    EXPECT_TRUE(OtherThreadCanWrite());
    EXPECT_TRUE(entries.empty()) << entries[0].text;
}

TEST_F(ReaderWriterLock, ReadersShareAndKeepWritersOutSilently)
{
    LogEverything();
    ASSERT_EQ(QELProxyLockReaderWriterLockForReading(lock), kQELError_NoErr);
    EXPECT_TRUE(OtherThreadCanRead());
    EXPECT_FALSE(OtherThreadCanWrite());
    EXPECT_TRUE(entries.empty()); // a busy try-lock is no failure
    ASSERT_EQ(QELProxyUnlockReaderWriterLock(lock), kQELError_NoErr);
    EXPECT_TRUE(OtherThreadCanWrite());
}

TEST_F(ReaderWriterLock, TryLockForWritingMakesTheCallerTheWriter)
{
    ASSERT_TRUE(QELProxyTryLockingReaderWriterLockForWriting(lock));
    // As the writer it may re-enter, by blocking call or try-lock.
    ASSERT_EQ(QELProxyLockReaderWriterLockForReading(lock), kQELError_NoErr);
    ASSERT_TRUE(QELProxyTryLockingReaderWriterLockForWriting(lock));
    EXPECT_FALSE(OtherThreadCanRead());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(QELProxyUnlockReaderWriterLock(lock), kQELError_NoErr);
    EXPECT_TRUE(OtherThreadCanWrite());
}

TEST(ReaderWriterLockArguments, NullLocks)
{
    EXPECT_EQ(QELProxyCleanupReaderWriterLock(nullptr), kQELError_NoErr);
    EXPECT_EQ(QELProxyInitReaderWriterLock(nullptr), kQELError_BadParameters);
    EXPECT_EQ(QELProxyLockReaderWriterLockForReading(nullptr), kQELError_BadParameters);
    EXPECT_EQ(QELProxyLockReaderWriterLockForWriting(nullptr), kQELError_BadParameters);
    EXPECT_EQ(QELProxyUnlockReaderWriterLock(nullptr), kQELError_BadParameters);
    EXPECT_FALSE(QELProxyTryLockingReaderWriterLockForReading(nullptr));
    EXPECT_FALSE(QELProxyTryLockingReaderWriterLockForWriting(nullptr));
}

// Readers and (re-entering) writers under real threads: a writer is alone,
// readers see the guarded pair only in a consistent state.
TEST(ReaderWriterLockThreads, ReadersAndWritersExcludeEachOther)
{
    void* lock = nullptr;
    ASSERT_EQ(QELProxyInitReaderWriterLock(&lock), kQELError_NoErr);
    std::atomic<int> readersInside{0};
    std::atomic<int> writersInside{0};
    std::atomic<int> violations{0};
    long first = 0, second = 0; // guarded by the lock only

    auto writer = [&] {
        for (int i = 0; i < 500; ++i) {
            QELProxyLockReaderWriterLockForWriting(lock);
            if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0)
                violations.fetch_add(1);
            ++first;
            QELProxyLockReaderWriterLockForReading(lock); // nested while writing
            ++second;
            QELProxyUnlockReaderWriterLock(lock);
            writersInside.fetch_sub(1);
            QELProxyUnlockReaderWriterLock(lock);
        }
    };
    auto reader = [&] {
        for (int i = 0; i < 500; ++i) {
            QELProxyLockReaderWriterLockForReading(lock);
            readersInside.fetch_add(1);
            if (writersInside.load() != 0 || first != second)
                violations.fetch_add(1);
            readersInside.fetch_sub(1);
            QELProxyUnlockReaderWriterLock(lock);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back(writer);
        threads.emplace_back(reader);
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(first, 1500);
    EXPECT_EQ(second, 1500);
    EXPECT_EQ(QELProxyCleanupReaderWriterLock(lock), kQELError_NoErr);
}

using OSErrors = LogCapture;

TEST_F(OSErrors, MappedBySymbolicName)
{
    const struct {
        int os;
        QELError expected;
    } table[] = {
        {EPERM, -11972},   {EBADF, -12000},  {EDEADLK, -11970}, {ENOMEM, -11999},
        {EFAULT, -11981},  {EBUSY, -11971},  {EINVAL, -12000},  {EFBIG, -11968},
        {ENOSPC, -11960},  {EPIPE, -11969},  {EAGAIN, -11973},  {EDESTADDRREQ, -11969},
        {ENOBUFS, -11999}, {EDQUOT, -11973}, {ENOENT, -11980},  {ECONNRESET, -11980},
    };
    for (const auto& row : table)
        EXPECT_EQ(_QELProxyOSToQELError(row.os), row.expected) << row.os;
}

TEST_F(OSErrors, EveryConversionIsLoggedAtDebugLevel)
{
    gInvalidLogLevel = kQELProxyLogLevel_Debug;
    EXPECT_EQ(_QELProxyOSToQELError(0), kQELError_NoErr);
    EXPECT_TRUE(entries.empty());

    EXPECT_EQ(_QELProxyOSToQELError(EAGAIN), kQELError_TryAgain);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, kQELProxyLogLevel_Debug);
    EXPECT_EQ(entries[0].context, nullptr);
    const std::string expected = "Converting OS error " + std::to_string(EAGAIN) + " (" +
                                 strerrordesc_np(EAGAIN) + ") to QELError -11973 (";
    EXPECT_EQ(entries[0].text.substr(0, expected.size()), expected);
}

TEST(Threads, SpecificValuesAndJoin)
{
    pthread_key_t key;
    ASSERT_EQ(QELThreadKeyCreate(&key, nullptr), 0);
    void* value = &key;
    EXPECT_EQ(QELThreadGetSpecific(key, &value), -1);
    EXPECT_EQ(value, nullptr);
    int mine = 0;
    ASSERT_EQ(QELThreadSetSpecific(key, &mine), 0);
    EXPECT_EQ(QELThreadGetSpecific(key, &value), 0);
    EXPECT_EQ(value, &mine);

    struct Probe {
        pthread_key_t key;
        int seen = 0;
    } probe{key};
    struct Body {
        static void* Run(void* argument)
        {
            auto* p = static_cast<Probe*>(argument);
            void* own = nullptr;
            // Another thread starts without a value, then ends with QELThreadExit.
            p->seen = QELThreadGetSpecific(p->key, &own);
            QELThreadExit();
        }
    };
    pthread_attr_t attributes;
    ASSERT_EQ(QELThreadAttrCreate(&attributes), 0);
    ASSERT_EQ(QELThreadAttrSetDetachState(&attributes, PTHREAD_CREATE_JOINABLE), 0);
    int state = -1;
    ASSERT_EQ(QELThreadAttrGetDetachState(&attributes, &state), 0);
    EXPECT_EQ(state, PTHREAD_CREATE_JOINABLE);
    pthread_t thread;
    ASSERT_EQ(QELThreadCreate(&thread, &attributes, &Body::Run, &probe), 0);
    void* result = &probe;
    ASSERT_EQ(QELThreadJoin(thread, &result), 0);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(probe.seen, -1);
    EXPECT_EQ(QELThreadAttrDestroy(&attributes), 0);
    EXPECT_EQ(QELThreadKeyDelete(key), 0);
}

TEST(Mutexes, DefaultMutexIsPlainAndTryLockSeesItBusy)
{
    pthread_mutex_t mutex;
    ASSERT_EQ(QELMutexCreate(&mutex, nullptr), 0);
    ASSERT_EQ(QELMutexLock(&mutex), 0);
    EXPECT_EQ(OnOtherThread([&] { return QELMutexTryLock(&mutex); }), EBUSY);
    EXPECT_EQ(QELMutexUnlock(&mutex), 0);
    EXPECT_EQ(QELMutexTryLock(&mutex), 0);
    EXPECT_EQ(QELMutexUnlock(&mutex), 0);
    EXPECT_EQ(QELMutexDestroy(&mutex), 0);
}

TEST(LibraryMutex, IsRecursiveAndExcludesOtherThreads)
{
    QELProxyLockProxyLibMutex();
    QELProxyLockProxyLibMutex();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        QELProxyLibMutexGuard guard;
        entered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load());
    QELProxyUnlockProxyLibMutex();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load());
    QELProxyUnlockProxyLibMutex();
    other.join();
    EXPECT_TRUE(entered.load());
}

} // namespace
