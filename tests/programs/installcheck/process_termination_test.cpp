// Ending processes on the fake signaller and clock: the signals, the waits
// between them, the progress lines, and the order of the termination list.
#include "platform/log/log.h"
#include "platform/processes/clock.h"
#include "platform/processes/fake_process_table.h"
#include "platform/processes/fake_signaller.h"
#include "programs/installcheck/varo_installer.h"

#include <csignal>
#include <gtest/gtest.h>

namespace {

using Seconds = std::chrono::duration<double>;

struct Fixture {
    platform::FakeProcessTable table;
    platform::FakeClock clock;
    platform::FakeSignaller signaller{&clock};
    platform::RecordingLog log;
    CVaroInstaller installer{{table, signaller, clock, log}};

    ProcessRecord record(pid_t pid) { return {"QEL Engine", pid, {}, {}, platform::ProcessHandle::idOnly(pid)}; }
};

struct Sent {
    int signal;
    bool delivered;
    bool operator==(const Sent&) const = default;
};

struct KillCase {
    const char* what;
    platform::FakeSignaller::Process process;
    std::vector<Sent> signals;
    std::vector<Seconds> sleeps;
    std::vector<std::string> log;
};

TEST(KillProcess, SignalsWaitsAndProgressLines)
{
    const std::string kEnding = "Ending QEL Engine (pid 7): SIGTERM sent, waiting up to 20 s";
    const KillCase cases[] = {
        {"gone before the first probe", {.running = false}, {}, {}, {}},
        {"ends at once on SIGTERM", {}, {{SIGTERM, true}}, {}, {kEnding}},
        {"ends after two waits", {.probesAfterTerm = 2}, {{SIGTERM, true}}, std::vector<Seconds>(2, Seconds(2.0)),
         {kEnding}},
        {"ignores SIGTERM: SIGKILL after ten two-second waits",
         {.ignoresTerm = true},
         {{SIGTERM, true}, {SIGKILL, true}},
         std::vector<Seconds>(10, Seconds(2.0)),
         {kEnding, "QEL Engine (pid 7) still runs 20 s after SIGTERM: sending SIGKILL"}},
        {"SIGTERM refused: ten one-second probes and nothing more",
         {.refusesTerm = true},
         {{SIGTERM, false}},
         std::vector<Seconds>(10, Seconds(1.0)),
         {"Cannot signal QEL Engine (pid 7): waiting up to 10 s for it to end"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.signaller.processes[7] = c.process;
        f.installer.killProcess(f.record(7));
        std::vector<Sent> sent;
        for (const auto& call : f.signaller.signals())
            sent.push_back({call.signal, call.delivered});
        EXPECT_EQ(sent, c.signals);
        EXPECT_EQ(f.clock.sleeps, c.sleeps);
        EXPECT_EQ(f.log.lines, c.log);
    }
}

TEST(KillProcess, RefusedTermStopsWaitingWhenTheProcessEnds)
{
    Fixture f;
    f.signaller.processes[7] = {.refusesTerm = true};
    f.clock.onSleep = [&] {
        if (f.clock.sleeps.size() == 3)
            f.signaller.processes[7].running = false;
    };
    f.installer.killProcess(f.record(7));
    EXPECT_EQ(f.clock.sleeps.size(), 3u);
    EXPECT_EQ(f.signaller.signals().size(), 1u);
}

TEST(TerminateInOrder, ChatGroupFirstThenTheProductInListOrder)
{
    Fixture f;
    const std::vector<std::pair<pid_t, std::string>> running = {
        {1, "QEL Engine"}, {2, "iChatAgent"}, {3, "qel-agent"}, {4, "iChat"}, {5, "Mail"}, {6, "QEL"}, {7, "QEL Engine"}};
    for (const auto& [pid, name] : running) {
        f.table.addProcess(pid, name, 501);
        f.signaller.processes[pid] = {};
    }
    f.installer.terminateProcessesInOrder(CVaroInstaller::initialize().sTermOrderList);
    std::vector<pid_t> order;
    for (const auto& call : f.signaller.signals()) {
        EXPECT_EQ(call.signal, SIGTERM);
        order.push_back(call.pid);
    }
    // "QEL" before "QEL Engine" before "qel-agent": the list's order, not
    // the table's; "Mail" is not the checker's to end.
    EXPECT_EQ(order, (std::vector<pid_t>{4, 2, 6, 1, 7, 3}));
}

TEST(TerminateInOrder, OneSearchServesTheWholeOrder)
{
    Fixture f;
    f.table.addProcess(1, "iChat", 501);
    f.table.addProcess(2, "QEL Engine", 501);
    f.signaller.processes[1] = {};
    f.signaller.processes[2] = {};
    // A product process that starts while the chat program is ended is not
    // in the snapshot.
    f.clock.onSleep = [&] { f.table.addProcess(3, "QEL Engine", 501); };
    f.signaller.processes[1].probesAfterTerm = 1;
    f.installer.terminateProcessesInOrder(CVaroInstaller::initialize().sTermOrderList);
    std::vector<pid_t> order;
    for (const auto& call : f.signaller.signals())
        order.push_back(call.pid);
    EXPECT_EQ(order, (std::vector<pid_t>{1, 2}));
}

} // namespace
