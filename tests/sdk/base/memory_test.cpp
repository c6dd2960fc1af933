#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "QELsdk.h"
#include "sdk/base/memory.h"
#include "sdk/seams.h"

using qel::sdk::BlockKind;
using qel::sdk::CountersOf;
using qel::sdk::KindOfBlock;

namespace {

using Allocate = std::function<void*(QELMemoryMgr*, size_t)>;

const Allocate kOrdinary = [](QELMemoryMgr* m, size_t n) { return QELNewData(m, n); };
const Allocate kSecure = [](QELMemoryMgr* m, size_t n) { return QELNewSecureData(m, n, 0); };

bool AllZero(const void* data, size_t length)
{
    const auto* bytes = static_cast<const u8*>(data);
    for (size_t i = 0; i < length; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// Keeps a manager alive and checks that its counters come back to where
// they started.
class CounterCheck {
public:
    explicit CounterCheck(QELMemoryMgr* manager) : manager_(manager)
    {
        qel::sdk::RetainMemoryMgr(manager_);
        start_ = CountersOf(manager_);
    }
    ~CounterCheck()
    {
        const auto now = CountersOf(manager_);
        EXPECT_EQ(now.blocks, start_.blocks);
        EXPECT_EQ(now.bytes, start_.bytes);
        qel::sdk::ReleaseMemoryMgr(manager_);
    }

private:
    QELMemoryMgr* manager_;
    qel::sdk::MemoryMgrCounters start_;
};

QELContext* NewContext()
{
    QELContext* context = nullptr;
    EXPECT_EQ(QELNewContext(kQELAPIVersion, &context), kQELError_NoErr);
    return context;
}

}  // namespace

class MemoryAcrossContexts : public testing::TestWithParam<bool> {
protected:
    const Allocate& allocate() const { return GetParam() ? kSecure : kOrdinary; }
};

TEST_P(MemoryAcrossContexts, BlockOutlivesItsContext)
{
    QELContext* a = NewContext();
    CounterCheck check(QELPeekContextMemoryMgr(a));
    void* block = allocate()(QELPeekContextMemoryMgr(a), 100);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, 100);
    EXPECT_EQ(QELFreeContext(a), kQELError_NoErr);
    EXPECT_EQ(static_cast<u8*>(block)[99], 0x5A);  // still valid
    EXPECT_EQ(QELFreeData(block), kQELError_NoErr);
}

TEST_P(MemoryAcrossContexts, DefaultManagerBlockFreedOnAnotherThread)
{
    CounterCheck check(QELGetDefaultMemoryMgr());
    void* block = allocate()(QELGetDefaultMemoryMgr(), 64);
    ASSERT_NE(block, nullptr);
    QELError result = -1;
    std::thread([&] { result = QELFreeData(block); }).join();
    EXPECT_EQ(result, kQELError_NoErr);
}

TEST_P(MemoryAcrossContexts, BlockFreedByTheOtherContextsOwner)
{
    QELContext* a = NewContext();
    {
        CounterCheck check(QELPeekContextMemoryMgr(a));
        void* block = allocate()(QELPeekContextMemoryMgr(a), 4096);
        ASSERT_NE(block, nullptr);
        QELError result = -1;
        std::thread([&] {
            QELContext* b = NewContext();
            result = QELFreeData(block);
            QELFreeContext(b);
        }).join();
        EXPECT_EQ(result, kQELError_NoErr);
    }
    QELFreeContext(a);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MemoryAcrossContexts, testing::Bool(),
                         [](const auto& info) { return info.param ? "Secure" : "Ordinary"; });

TEST(Memory, FreeOfNullAndOfForeignPointers)
{
    EXPECT_EQ(QELFreeData(nullptr), kQELError_NoErr);
    void* foreign = std::malloc(64);
    std::memset(foreign, 0x11, 64);
    QELError result = kQELError_NoErr;
    // A debug build stops at the assertion; a release build refuses the pointer.
    EXPECT_DEBUG_DEATH(result = QELFreeData(foreign), "not a block");
#ifdef NDEBUG
    EXPECT_EQ(result, kQELError_BadParameters);
#else
    (void)result;
#endif
    EXPECT_EQ(static_cast<u8*>(foreign)[63], 0x11);  // untouched, still ours
    EXPECT_EQ(QELIsSecureData(foreign), 0);
    std::free(foreign);
}

TEST(Memory, DoubleFreeIsRefused)
{
    void* block = QELNewData(QELGetDefaultMemoryMgr(), 8);
    ASSERT_EQ(QELFreeData(block), kQELError_NoErr);
    EXPECT_DEBUG_DEATH(EXPECT_EQ(QELFreeData(block), kQELError_BadParameters), "not a block");
}

TEST(Memory, BadRequestsGiveNull)
{
    QELMemoryMgr* manager = QELGetDefaultMemoryMgr();
    CounterCheck check(manager);
    const struct {
        const char* name;
        void* block;
    } cases[] = {
        {"no manager", QELNewData(nullptr, 8)},
        {"SIZE_MAX", QELNewData(manager, SIZE_MAX)},
        {"header overflow", QELNewData(manager, SIZE_MAX - 8)},
        {"above half", QELNewData(manager, SIZE_MAX / 2 + 1)},
        {"secure SIZE_MAX", QELNewSecureData(manager, SIZE_MAX, 0)},
        {"secure flags", QELNewSecureData(manager, 16, 1)},
        {"secure no manager", QELNewSecureData(nullptr, 16, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.block, nullptr) << c.name;
}

TEST(Memory, BlocksAreZeroFilled)
{
    for (const size_t size : {size_t{0}, size_t{1}, size_t{17}, size_t{4096}, size_t{100000}}) {
        for (const Allocate* allocate : {&kOrdinary, &kSecure}) {
            void* block = (*allocate)(QELGetDefaultMemoryMgr(), size);
            ASSERT_NE(block, nullptr) << size;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
            EXPECT_TRUE(AllZero(block, size)) << size;
            EXPECT_EQ(QELFreeData(block), kQELError_NoErr);
        }
    }
}

TEST(Memory, ReallocKeepsBytesZeroFillsGrowthAndWipesTheOldBlock)
{
    QELMemoryMgr* manager = QELGetDefaultMemoryMgr();
    CounterCheck check(manager);
    for (const Allocate* allocate : {&kOrdinary, &kSecure}) {
        void* block = (*allocate)(manager, 10);
        std::memcpy(block, "0123456789", 10);
        const u8 secure = QELIsSecureData(block);
        sdktest::CleanseRecorder wipes;
        void* old = block;
        ASSERT_EQ(QELReallocData(&block, 5000), kQELError_NoErr);
        EXPECT_TRUE(wipes.Saw(old, 10));
        EXPECT_EQ(std::memcmp(block, "0123456789", 10), 0);
        EXPECT_TRUE(AllZero(static_cast<u8*>(block) + 10, 4990));
        EXPECT_EQ(QELIsSecureData(block), secure);

        ASSERT_EQ(QELReallocData(&block, 4), kQELError_NoErr);
        EXPECT_EQ(std::memcmp(block, "0123", 4), 0);
        EXPECT_EQ(qel::sdk::SizeOfBlock(block), 4u);

        // A failed growth leaves the block as it was.
        void* before = block;
        EXPECT_EQ(QELReallocData(&block, SIZE_MAX), kQELError_OutOfMemory);
        EXPECT_EQ(block, before);
        EXPECT_EQ(std::memcmp(block, "0123", 4), 0);
        EXPECT_EQ(QELFreeData(block), kQELError_NoErr);
    }
}

TEST(Memory, ReallocOfBadArguments)
{
    EXPECT_EQ(QELReallocData(nullptr, 8), kQELError_BadParameters);
    void* block = nullptr;
    ASSERT_EQ(QELReallocData(&block, 8), kQELError_NoErr);  // like a new block
    EXPECT_TRUE(AllZero(block, 8));
    EXPECT_EQ(QELFreeData(block), kQELError_NoErr);

    int local = 0;
    void* foreign = &local;
    EXPECT_EQ(QELReallocData(&foreign, 8), kQELError_BadParameters);
    EXPECT_EQ(foreign, &local);
}

TEST(Memory, EveryFreeWipesTheWholeBlock)
{
    for (const Allocate* allocate : {&kOrdinary, &kSecure}) {
        for (const size_t size : {size_t{1}, size_t{64}, size_t{70000}}) {
            void* block = (*allocate)(QELGetDefaultMemoryMgr(), size);
            ASSERT_NE(block, nullptr);
            sdktest::CleanseRecorder wipes;
            ASSERT_EQ(QELFreeData(block), kQELError_NoErr);
            EXPECT_TRUE(wipes.Saw(block, size)) << size;
        }
    }
}

TEST(SecureMemory, StaysSecureWhenGrownBeyondTheSecureHeap)
{
    QELMemoryMgr* manager = QELGetDefaultMemoryMgr();
    CounterCheck check(manager);
    void* block = QELNewSecureData(manager, 16, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(QELIsSecureData(block), 1);
    std::memset(block, 0xC3, 16);
    ASSERT_EQ(QELReallocData(&block, 70000), kQELError_NoErr);
    EXPECT_EQ(QELIsSecureData(block), 1);
    EXPECT_TRUE(AllZero(static_cast<u8*>(block) + 16, 70000 - 16));
    EXPECT_EQ(static_cast<u8*>(block)[15], 0xC3);
    EXPECT_EQ(QELFreeData(block), kQELError_NoErr);

    // Fill the secure heap with 4 KiB blocks until it hands out a fallback
    // block: then no chunk of 128 KiB is left and the growth must fall back.
    std::vector<void*> filler;
    while (filler.size() < 1024) {
        void* piece = QELNewSecureData(manager, 4000, 0);
        ASSERT_NE(piece, nullptr);
        filler.push_back(piece);
        if (KindOfBlock(piece) == BlockKind::SecureFallback)
            break;
    }
    EXPECT_EQ(KindOfBlock(filler.back()), BlockKind::SecureFallback);
    block = QELNewSecureData(manager, 16, 0);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x3C, 16);
    ASSERT_EQ(QELReallocData(&block, 70000), kQELError_NoErr);
    EXPECT_EQ(KindOfBlock(block), BlockKind::SecureFallback);
    EXPECT_EQ(QELIsSecureData(block), 1);
    EXPECT_EQ(static_cast<u8*>(block)[0], 0x3C);
    EXPECT_TRUE(AllZero(static_cast<u8*>(block) + 16, 70000 - 16));

    sdktest::CleanseRecorder wipes;
    EXPECT_EQ(QELFreeData(block), kQELError_NoErr);
    EXPECT_TRUE(wipes.Saw(block, 70000));
    for (void* piece : filler)
        EXPECT_EQ(QELFreeData(piece), kQELError_NoErr);
}

TEST(SecureMemory, OrdinaryBlocksAreNotSecure)
{
    void* block = QELNewData(QELGetDefaultMemoryMgr(), 16);
    EXPECT_EQ(QELIsSecureData(block), 0);
    EXPECT_EQ(QELIsSecureData(nullptr), 0);
    ASSERT_EQ(QELReallocData(&block, 32), kQELError_NoErr);
    EXPECT_EQ(QELIsSecureData(block), 0);
    QELFreeData(block);
}

TEST(Memory, ManyThreadsAllocateAndFreeEachOthersBlocks)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<std::vector<void*>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i)
                made[t].push_back(i % 4 == 0 ? QELNewSecureData(QELGetDefaultMemoryMgr(), 32, 0)
                                             : QELNewData(QELGetDefaultMemoryMgr(), 48));
        });
    for (auto& thread : threads)
        thread.join();
    threads.clear();
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (void* block : made[(t + 1) % kThreads])
                if (QELFreeData(block) != kQELError_NoErr)
                    ++failures;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}
