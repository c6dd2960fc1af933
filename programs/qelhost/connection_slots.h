// The max-connections budget, shared by the listeners' connections and the
// peer connections that qelhost joins for the chat client: taken when a
// connection starts and given back when its thread ends.
#pragma once

#include <atomic>

#include "QELtypes.h"

namespace qelhost {

class ConnectionSlots {
public:
    explicit ConnectionSlots(u32 max) : max_(max) {}

    // False when `max` connections are open.
    bool take()
    {
        u32 open = open_.load();
        while (open < max_)
            if (open_.compare_exchange_weak(open, open + 1))
                return true;
        return false;
    }
    void release() { open_.fetch_sub(1); }
    u32 open() const { return open_.load(); }
    u32 max() const { return max_; }

private:
    const u32 max_;
    std::atomic<u32> open_{0};
};

} // namespace qelhost
