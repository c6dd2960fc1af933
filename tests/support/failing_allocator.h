// An allocator that fails on request: the test program's operator new
// throws std::bad_alloc at the n-th allocation after arming, as a full heap
// would. Off unless armed; one thread at a time. It also keeps the size of
// the largest allocation since a reset, so a test can show that a claimed
// length did not turn into a large allocation.
#pragma once

#include <cstddef>

// Fails the `after`-th allocation from now (1: the next one) and every one
// after it until disarmed.
void FailAllocationsAfter(long after);
void DisarmAllocationFailures();
// True when an allocation failed since the last arming.
bool AllocationFailed();

void ResetLargestAllocation();
std::size_t LargestAllocation();

class ScopedAllocationFailure {
public:
    explicit ScopedAllocationFailure(long after) { FailAllocationsAfter(after); }
    ~ScopedAllocationFailure() { DisarmAllocationFailures(); }
    ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
    ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;
};
