// Counts the references callers hold on an owner's nodes and decides, once
// the owner is detached, which release destroys it. Exactly one of Detach
// and Drop answers true.
#pragma once

#include <atomic>
#include <cstdint>

namespace QELProxy {

class ReferenceTally {
public:
    void Add() noexcept { state_.fetch_add(1, std::memory_order_relaxed); }
    // True when this dropped the last reference of a detached owner.
    bool Drop() noexcept
    {
        return state_.fetch_sub(1, std::memory_order_acq_rel) == (kDetached | 1);
    }
    // True when nothing was held: the owner may go at once.
    bool Detach() noexcept
    {
        return (state_.fetch_or(kDetached, std::memory_order_acq_rel) & ~kDetached) == 0;
    }
    uint64_t Held() const noexcept
    {
        return state_.load(std::memory_order_acquire) & ~kDetached;
    }

private:
    static constexpr uint64_t kDetached = uint64_t(1) << 63;
    std::atomic<uint64_t> state_{0};
};

} // namespace QELProxy
