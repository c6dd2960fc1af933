// The test program's operator new with a failure switch; see
// failing_allocator.h.
#include "support/failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> sCountdown{0};  // 0: off
std::atomic<bool> sFailed{false};
std::atomic<std::size_t> sLargest{0};

void* sAllocate(std::size_t size)
{
    if (size > sLargest.load(std::memory_order_relaxed))
        sLargest.store(size, std::memory_order_relaxed);
    long left = sCountdown.load(std::memory_order_relaxed);
    if (left > 0) {
        if (left == 1) {
            sFailed = true;
            throw std::bad_alloc();
        }
        sCountdown.store(left - 1, std::memory_order_relaxed);
    }
    void* p = std::malloc(size ? size : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

} // namespace

void FailAllocationsAfter(long after)
{
    sFailed = false;
    sCountdown = after;
}

void DisarmAllocationFailures()
{
    sCountdown = 0;
}

bool AllocationFailed()
{
    return sFailed;
}

void ResetLargestAllocation()
{
    sLargest = 0;
}

std::size_t LargestAllocation()
{
    return sLargest;
}

void* operator new(std::size_t size)
{
    return sAllocate(size);
}

void* operator new[](std::size_t size)
{
    return sAllocate(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

// Where sized deallocation is off (clang), <new> does not declare the sized
// forms, so the build's hidden visibility would keep them local and the
// standard library would free our blocks with the runtime's delete.
#define QEL_REPLACED_GLOBALLY __attribute__((visibility("default")))

QEL_REPLACED_GLOBALLY void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

QEL_REPLACED_GLOBALLY void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

// The nothrow forms must come from the same allocator as the replaced
// deletes, or the sanitizer sees new[] paired with free.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return sAllocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return sAllocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
