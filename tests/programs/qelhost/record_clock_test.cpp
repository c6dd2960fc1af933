// The per-record deadline: counted from the record's start, credited one
// second per `rate` bytes, restarted by a write toward the peer; without a
// rate, a record longer than any line waits from each read.
#include <gtest/gtest.h>

#include <thread>

#include "qelhost/record_clock.h"

namespace {

using qelhost::RecordClock;
using namespace std::chrono_literals;

// How far a deadline lies from now, in milliseconds.
long long Left(RecordClock::Clock::time_point deadline)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 RecordClock::Clock::now())
        .count();
}

TEST(RecordClock, CountsFromTheRecordsStartWithTheRateCredit)
{
    RecordClock clock;
    EXPECT_NEAR(Left(clock.deadline(2000ms, 500)), 2000, 50);
    std::this_thread::sleep_for(300ms);
    // The same record: its deadline did not move with the time that passed.
    EXPECT_NEAR(Left(clock.deadline(2000ms, 500)), 1700, 50);
    clock.noteRead(1000); // two seconds' worth at 500 bytes a second
    EXPECT_NEAR(Left(clock.deadline(2000ms, 500)), 3700, 50);
    clock.noteRead(250);
    EXPECT_NEAR(Left(clock.deadline(2000ms, 500)), 4200, 50);
    // A shorter timeout (stress) applies to the record already open.
    EXPECT_NEAR(Left(clock.deadline(1000ms, 500)), 3200, 50);
    clock.noteWrite();
    EXPECT_NEAR(Left(clock.deadline(2000ms, 500)), 2000, 50);
    // The credit is capped, far from the clock's range.
    clock.noteRead(~u64{0} / 2);
    EXPECT_NEAR(Left(clock.deadline(2000ms, 1)), 2000 + 86400000, 100);
}

TEST(RecordClock, WithoutARateOnlyALineLongRecordIsBounded)
{
    RecordClock clock;
    EXPECT_NEAR(Left(clock.deadline(1000ms, 0)), 1000, 50);
    std::this_thread::sleep_for(300ms);
    clock.noteRead(qelhost::kLongestRecordLine);
    EXPECT_NEAR(Left(clock.deadline(1000ms, 0)), 700, 50);
    clock.noteRead(1); // longer than any line: message data
    EXPECT_NEAR(Left(clock.deadline(1000ms, 0)), 1000, 50);
}

} // namespace
