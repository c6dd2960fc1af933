// The IM layer's live-record counts.
#include "im/buddy/im_live_counts.h"

std::atomic<i64>& qelIMLiveBuddyLists() noexcept
{
    static std::atomic<i64> count{0};
    return count;
}
