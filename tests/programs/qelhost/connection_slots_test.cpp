// The max-connections budget and its stress mark: connections starting and
// ending on many threads while the count crosses 80% (also under ./dev
// tsan), with one log line per change of the mark, starts and ends taking
// turns.
#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qelhost/connection_slots.h"
#include "qelhost/host_log.h"

namespace {

using qelhost::ConnectionSlots;

class StressLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        qelhost::SetHostLogLevel(2);
        qelhost::SetHostLogSink([this](std::string_view line) {
            const std::lock_guard lock(mutex);
            if (line.find("stress") != std::string_view::npos)
                lines.emplace_back(line);
        });
    }
    void TearDown() override { qelhost::SetHostLogSink(nullptr); }

    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(StressLog, TheMarkFollowsTheCountAt80Percent)
{
    ConnectionSlots slots(10, 7);
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(slots.take());
    EXPECT_FALSE(slots.stressed());
    ASSERT_TRUE(slots.take()); // 8 of 10
    EXPECT_TRUE(slots.stressed());
    ASSERT_TRUE(slots.take());
    ASSERT_TRUE(slots.take());
    EXPECT_FALSE(slots.take()); // the 11th
    slots.release();
    slots.release();
    EXPECT_TRUE(slots.stressed());
    slots.release(); // 7 of 10
    EXPECT_FALSE(slots.stressed());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("stress: 8 of 10 connections in use; reads from clients wait up to "
                            "7 s (stress-io-timeout)"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("stress ended: 7 of 10 connections in use"), std::string::npos)
        << lines[1];

    ConnectionSlots one(1);
    ASSERT_TRUE(one.take()); // 1 of 1 is past 80%
    EXPECT_TRUE(one.stressed());
}

TEST_F(StressLog, ManyThreadsCrossingTheMarkLeaveItRight)
{
    ConnectionSlots slots(20, 10);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&slots, t] {
            std::mt19937 rng(static_cast<unsigned>(t));
            int held = 0;
            for (int i = 0; i < 4000; ++i) {
                if ((rng() % 2 == 0 || held == 0) && slots.take())
                    ++held;
                else if (held > 0) {
                    slots.release();
                    --held;
                }
                EXPECT_LE(slots.open(), 20u);
            }
            for (; held > 0; --held)
                slots.release();
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(slots.open(), 0u);
    EXPECT_FALSE(slots.stressed());
    const std::lock_guard lock(mutex);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.size() % 2, 0u);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].find("stress ended") != std::string::npos, i % 2 == 1) << lines[i];
}

} // namespace
