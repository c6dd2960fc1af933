// Freed memory is reused: a connection after one that relayed a large
// message gets the same blocks again without faulting their pages in anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <thread>

#include "qelhost/memory_reuse.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QEL_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QEL_OWN_ALLOCATOR 1
#endif

// Sanitizers bring their own allocator, which has no such limits.
#ifndef QEL_OWN_ALLOCATOR

namespace {

constexpr size_t kMessage = size_t{10} << 20;

long sThreadFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

struct Free {
    void operator()(void* block) const { std::free(block); }
};
using Block = std::unique_ptr<unsigned char, Free>;

Block sAllocate(size_t size, bool zeroed)
{
    return Block(static_cast<unsigned char*>(zeroed ? std::calloc(size, 1) : std::malloc(size)));
}

// What relaying a message does to the allocator, on a thread of its own as
// a connection: a zeroed window that doubles as it fills, then a copy of
// the message and a flattened one for sending; the page faults it took.
long sRelayLikeFaults()
{
    long faults = -1;
    std::thread([&] {
        const long before = sThreadFaults();
        size_t capacity = 64 << 10;
        Block window = sAllocate(capacity, true);
        for (; capacity < kMessage; capacity *= 2) {
            Block grown = sAllocate(capacity * 2, true);
            std::memcpy(grown.get(), window.get(), capacity);
            std::memset(grown.get() + capacity, 'a', capacity);
            window = std::move(grown);
        }
        Block copy = sAllocate(kMessage, false);
        std::memcpy(copy.get(), window.get(), kMessage);
        Block flat = sAllocate(kMessage + 5, false);
        std::memcpy(flat.get(), copy.get(), kMessage);
        faults = sThreadFaults() - before;
    }).join();
    return faults;
}

TEST(MemoryReuse, TheNextMessageFaultsNoPagesIn)
{
    ASSERT_TRUE(qelhost::KeepFreedMemoryForReuse());
    const long first = sRelayLikeFaults();
    EXPECT_GT(first, static_cast<long>(kMessage / 4096)); // the pages came in once
    // Left to itself the allocator had mapped the second one's blocks anew.
    EXPECT_LT(sRelayLikeFaults(), static_cast<long>(kMessage / 4096 / 16));
}

} // namespace

#endif
