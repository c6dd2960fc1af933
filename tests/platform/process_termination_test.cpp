// Ordered termination of real helper processes through pidfds. The search
// is limited to the test's own helpers, so nothing else is ever signalled.
#include "platform/support/helper_processes.h"
#include "platform/support/own_processes.h"
#include "programs/installcheck/varo_installer.h"
#include "platform/log/log.h"
#include "platform/processes/signaller.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;
using qeltest::HelperProcess;
using qeltest::TempFolder;

struct Started {
    std::string name;
    std::unique_ptr<HelperProcess> process;
    std::string signals;
};

TEST(RealTermination, ChatGroupEndsFirstAndAnIgnoredTermGetsKill)
{
    TempFolder folder;
    std::vector<Started> helpers;
    std::set<pid_t> own;
    // Started in an order unlike the termination order.
    for (const char* name : {"QEL Engine", "iChatAgent", "QELdiskEngine", "iChat", "Mail"}) {
        Started s{name, nullptr, folder.file(std::string(name) + ".signals")};
        const bool ignores = s.name == "QELdiskEngine";
        s.process = std::make_unique<HelperProcess>(folder.copySleeper(name),
                                                    ignores ? qeltest::HelperOptions().ignoringTerm().recordingTo(s.signals)
                                                            : qeltest::HelperOptions().recordingTo(s.signals));
        ASSERT_TRUE(s.process->started()) << name;
        own.insert(s.process->pid());
        helpers.push_back(std::move(s));
    }
    qeltest::OwnProcessTable table(own);
    platform::PidfdSignaller signaller;
    qeltest::ShortClock clock;
    platform::RecordingLog log;
    CVaroInstaller installer({table, signaller, clock, log});
    installer.terminateProcessesInOrder(CVaroInstaller::initialize().sTermOrderList);

    std::map<std::string, double> termAt;
    for (auto& s : helpers) {
        const auto caught = qeltest::readSignals(s.signals);
        if (s.name == "Mail") {
            EXPECT_TRUE(caught.empty()) << "not in the termination list";
            continue;
        }
        ASSERT_EQ(caught.size(), 1u) << s.name;
        EXPECT_EQ(caught[0].signal, SIGTERM) << s.name;
        termAt[s.name] = caught[0].at;
        const int status = s.process->reap(5s);
        if (s.name == "QELdiskEngine") {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), SIGKILL);
        } else {
            EXPECT_TRUE(WIFEXITED(status)) << s.name;
        }
    }
    EXPECT_LT(termAt["iChat"], termAt["iChatAgent"]);
    EXPECT_LT(termAt["iChatAgent"], termAt["QEL Engine"]);
    EXPECT_LT(termAt["QEL Engine"], termAt["QELdiskEngine"]);
    // Ten two-second waits before the SIGKILL.
    EXPECT_GE(std::count(clock.sleeps.begin(), clock.sleeps.end(), std::chrono::duration<double>(2.0)), 10);
}

TEST(RealTermination, HelperGoneSinceTheSearchIsSkipped)
{
    TempFolder folder;
    const std::string signals = folder.file("signals");
    HelperProcess helper(folder.copySleeper("QEL Engine"), qeltest::HelperOptions().recordingTo(signals).exitingAfter(300));
    ASSERT_TRUE(helper.started());
    qeltest::OwnProcessTable table({helper.pid()});
    platform::PidfdSignaller signaller;
    qeltest::ShortClock clock;
    platform::RecordingLog log;
    CVaroInstaller installer({table, signaller, clock, log});
    const auto records = installer.targetedApplicationsInHitList({"QEL Engine"});
    ASSERT_EQ(records.size(), 1u);

    // Exited, not yet reaped: a zombie is gone.
    ASSERT_TRUE(helper.waitExitedUnreaped(10s));
    installer.killProcess(records[0]);
    // Reaped: its id may belong to another process by now, yet the pidfd
    // still names the one that was found.
    ASSERT_TRUE(WIFEXITED(helper.reap(5s)));
    installer.killProcess(records[0]);

    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_TRUE(qeltest::readSignals(signals).empty());
}

} // namespace
