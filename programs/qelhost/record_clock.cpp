// Deadlines counted from the start of a record, with the data-rate credit.
#include "qelhost/record_clock.h"

#include <algorithm>

namespace qelhost {

RecordClock::Clock::time_point RecordClock::deadline(std::chrono::milliseconds timeout, u32 rate)
{
    const Clock::time_point now = Clock::now();
    if (!open_) {
        open_ = true;
        start_ = now;
        bytes_ = 0;
    }
    if (rate == 0)
        return bytes_ > kLongestRecordLine ? now + timeout : start_ + timeout;
    // Capped at a day: the sum stays far from the clock's range.
    constexpr u64 kDayMs = 86400000;
    const u64 creditMs = std::min<u64>(bytes_ / rate, kDayMs / 1000) * 1000 +
                         (bytes_ % rate) * 1000 / rate;
    return start_ + timeout + std::chrono::milliseconds(std::min(creditMs, kDayMs));
}

} // namespace qelhost
