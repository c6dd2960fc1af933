// The kit itself: a peer started, waited for and ended by its process
// group with its folder gone afterwards, and a peer that never gets ready
// failing within its bound with its output shown.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "integration/kit/kit.h"

namespace {

using namespace qelkit;
using Clock = std::chrono::steady_clock;

// Processes of `group` that still run (zombies are ended: they only wait
// for a parent to reap them).
int LiveMembers(pid_t group)
{
    int count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string stat = ReadFile(it->path().string() + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0, processGroup = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &processGroup) == 3 &&
            processGroup == group && state != 'Z')
            ++count;
    }
    return count;
}

TEST(KitInterop, PeerIsEndedWithItsWholeGroupAndTheFolderGoes)
{
    QEL_REQUIRE_PROGRAMS("openssl", "sh", "sleep");
    std::string folder;
    pid_t group = -1;
    {
        qeltest::TempDir dir;
        folder = dir.Path();
        TestCA ca(dir.Path(), "test");
        const CertFiles server = ca.issue("server");
        ASSERT_TRUE(ca.ok()) << ca.error();
        const int port = FreePort();
        // A second process in the group: it must end with the leader.
        PeerProcess peer({"sh", "-c",
                          "sleep 60 & exec openssl s_server -accept 127.0.0.1:" +
                              std::to_string(port) + " -cert " + server.cert + " -key " +
                              server.key},
                         dir.File("s_server.out"));
        ASSERT_TRUE(peer.waitForOutput("ACCEPT"));
        group = peer.pid();
        EXPECT_EQ(LiveMembers(group), 2);
        const auto stopping = Clock::now();
        peer.stop();
        EXPECT_LT(Clock::now() - stopping, 5000ms); // s_server ends on SIGTERM
        EXPECT_EQ(LiveMembers(group), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(KitInterop, PeerThatIsNeverReadyFailsWithinItsBoundShowingItsOutput)
{
    QEL_REQUIRE_PROGRAMS("sh", "sleep");
    qeltest::TempDir dir;
    PeerProcess silent({"sh", "-c", "echo still starting; exec sleep 60"}, dir.File("silent.out"));
    const int port = FreePort();
    auto begun = Clock::now();
    const ::testing::AssertionResult waited = silent.waitForPort(port, 500ms);
    EXPECT_FALSE(waited);
    EXPECT_GE(Clock::now() - begun, 500ms);
    EXPECT_LT(Clock::now() - begun, 1500ms);
    EXPECT_NE(std::string(waited.message()).find("within 500 ms"), std::string::npos)
        << waited.message();
    EXPECT_NE(std::string(waited.message()).find("still starting"), std::string::npos)
        << waited.message();
    EXPECT_FALSE(silent.waitForOutput("ACCEPT", 200ms));

    // One that ends first fails at once.
    PeerProcess failing({"sh", "-c", "echo cannot bind; exit 3"}, dir.File("failing.out"));
    begun = Clock::now();
    const ::testing::AssertionResult ended = failing.waitForPort(port, 10000ms);
    EXPECT_FALSE(ended);
    EXPECT_LT(Clock::now() - begun, 2000ms);
    EXPECT_NE(std::string(ended.message()).find("cannot bind"), std::string::npos)
        << ended.message();
    EXPECT_EQ(failing.waitExit(1000ms), 3);
}

} // namespace
