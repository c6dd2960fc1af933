// QELclFindProcessIDs on real helper processes.
#include "platform/qelclient/qel_client.h"
#include "platform/support/helper_processes.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include "platform/processes/pidfd.h"
#include <vector>

namespace {

using namespace std::chrono_literals;

// The ids found for the name (other programs of the machine may run it too).
std::vector<pid_t> find(const char* name)
{
    u32 count = 0;
    EXPECT_EQ(QELclFindProcessIDs(name, nullptr, 0, &count), 0);
    std::vector<pid_t> pids(count + 8);
    u32 again = 0;
    EXPECT_EQ(QELclFindProcessIDs(name, pids.data(), static_cast<u32>(pids.size()), &again), 0);
    pids.resize(std::min<size_t>(again, pids.size()));
    return pids;
}

bool contains(const std::vector<pid_t>& pids, pid_t pid)
{
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

TEST(FindProcessIDs, FindsTheRunningEngineUntilItExits)
{
    qeltest::TempFolder folder;
    // Long enough to be found on a loaded machine; the test waits for the exit.
    qeltest::HelperProcess engine(folder.copySleeper("QEL Engine"), qeltest::HelperOptions().exitingAfter(3000));
    ASSERT_TRUE(engine.started());
    EXPECT_TRUE(contains(find("QEL Engine"), engine.pid()));
    EXPECT_FALSE(contains(find("QEL Engin"), engine.pid())) << "names compare whole";

    ASSERT_TRUE(engine.waitExitedUnreaped(10s));
    EXPECT_FALSE(contains(find("QEL Engine"), engine.pid())) << "exited, not reaped";
    engine.reap(5s);
    EXPECT_FALSE(contains(find("QEL Engine"), engine.pid())) << "reaped";
}

TEST(FindProcessIDs, CapacityLimitsTheIdsButNotTheCount)
{
    qeltest::TempFolder folder;
    const std::string program = folder.copySleeper("qel-find-twice");
    qeltest::HelperProcess first(program), second(program);
    ASSERT_TRUE(first.started() && second.started());
    u32 count = 0;
    pid_t one[1] = {0};
    ASSERT_EQ(QELclFindProcessIDs("qel-find-twice", one, 1, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(one[0] == first.pid() || one[0] == second.pid());
}

TEST(FindProcessIDs, BadParameters)
{
    u32 count = 7;
    pid_t pids[2];
    EXPECT_EQ(QELclFindProcessIDs(nullptr, pids, 2, &count), -12000);
    EXPECT_EQ(QELclFindProcessIDs("QEL Engine", pids, 2, nullptr), -12000);
    EXPECT_EQ(QELclFindProcessIDs("QEL Engine", nullptr, 2, &count), -12000);
    EXPECT_EQ(QELclFindProcessIDs("no such program here", nullptr, 0, &count), 0);
    EXPECT_EQ(count, 0u);
}

} // namespace
