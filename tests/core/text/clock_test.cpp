#include "core/text/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(Clock, MeasuresIntervalsInMilliseconds)
{
    const u32 before = QELGetMilliseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const u32 elapsed = QELGetMilliseconds() - before; // survives the 32-bit wrap
    EXPECT_GE(elapsed, 29u);
    EXPECT_LT(elapsed, 5000u);
}
