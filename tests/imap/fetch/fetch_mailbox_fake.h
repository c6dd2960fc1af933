// A mailbox of known UIDs for reading FETCH requests, with the shadow's
// bracketing search over them.
#pragma once

#include <vector>

#include "imap/fetch/fetch_mailbox_view.h"

class FakeFetchMailbox : public QELProxy::FetchMailboxView {
public:
    explicit FakeFetchMailbox(std::vector<u32> uids) : uids_(std::move(uids)) {}
    // n messages with UIDs 1..n.
    static FakeFetchMailbox Sized(u32 n)
    {
        std::vector<u32> uids;
        for (u32 i = 1; i <= n; ++i)
            uids.push_back(i);
        return FakeFetchMailbox(std::move(uids));
    }

    u32 Count() override { return static_cast<u32>(uids_.size()); }
    u32 GetMessageUID(u32 seq) override
    {
        ++lookups;
        return uids_.at(seq - 1);
    }
    u32 GetMessageIndex(u32 uid, u32 low, u32 high, unsigned long* below,
                        unsigned long* above) override
    {
        if (uids_.empty())
            return 0;
        *below = *above = 0;
        unsigned long lo = low, hi = high;
        while (lo <= hi) {
            const unsigned long mid = (lo + hi) / 2;
            const u32 u = GetMessageUID(static_cast<u32>(mid));
            if (u > uid) {
                hi = mid - 1;
            } else if (u < uid) {
                lo = mid + 1;
            } else {
                hi = mid - 1;
                lo = mid + 1;
            }
        }
        *below = lo - 1;
        *above = hi + 1;
        return lo == hi + 2 ? static_cast<u32>(hi + 1) : 0;
    }

    size_t lookups = 0;

private:
    std::vector<u32> uids_;
};
