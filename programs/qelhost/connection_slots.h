// The max-connections budget, shared by the listeners' connections and the
// peer connections that qelhost joins for the chat client: taken when a
// connection starts and given back when its thread ends. At 80% of the
// budget the host is under stress: reads from clients then wait at most
// stress-io-timeout, so slow clients give their slots up sooner.
#pragma once

#include <atomic>
#include <mutex>

#include "QELtypes.h"

namespace qelhost {

class ConnectionSlots {
public:
    explicit ConnectionSlots(u32 max, u32 stressSeconds = 0)
        : max_(max), stressSeconds_(stressSeconds)
    {
    }

    // False when `max` connections are open.
    bool take()
    {
        u32 open = open_.load();
        while (open < max_)
            if (open_.compare_exchange_weak(open, open + 1)) {
                noteCount();
                return true;
            }
        return false;
    }
    void release()
    {
        open_.fetch_sub(1);
        noteCount();
    }
    u32 open() const { return open_.load(); }
    u32 max() const { return max_; }
    bool stressed() const { return stressed_.load(); }

private:
    // Brings the stress mark in line with the count and logs each change
    // once. Under the lock, so the last caller after the last change sets
    // the mark and starts and ends alternate in the log.
    void noteCount();

    const u32 max_;
    const u32 stressSeconds_;
    std::atomic<u32> open_{0};
    std::mutex stressMutex_;
    std::atomic<bool> stressed_{false};
};

} // namespace qelhost
