// The checker's search and grouping on a fake process table: which roots
// are listed, with which processes and other users, in which order.
#include "platform/log/log.h"
#include "platform/processes/clock.h"
#include "platform/processes/fake_process_table.h"
#include "platform/processes/fake_signaller.h"
#include "programs/installcheck/varo_installer.h"

#include <clocale>
#include <gtest/gtest.h>

namespace {

constexpr uid_t kOwn = 501;

struct Fixture {
    platform::FakeProcessTable table;
    platform::FakeSignaller signaller;
    platform::FakeClock clock;
    platform::RecordingLog log;
    CVaroInstaller installer{{table, signaller, clock, log}};

    Fixture() { table.users = {{1, "daemon"}, {65534, "nobody"}, {600, "bobby"}, {601, "bob"}}; }
};

struct Root {
    std::string name;
    std::vector<pid_t> pids;
    std::optional<std::string> users;
};

std::vector<Root> rootsOf(const CCollapsedProcessList& list)
{
    std::vector<Root> roots;
    for (size_t i = 0; i < list.count(); ++i) {
        Root root{*list.rootNameAtIndex(i), {}, list.userNamesAtIndex(i)};
        for (const auto& record : *list.processListAtIndex(i))
            root.pids.push_back(record.pid);
        roots.push_back(root);
    }
    return roots;
}

void expectRoots(const CCollapsedProcessList& list, const std::vector<Root>& expected)
{
    const auto roots = rootsOf(list);
    ASSERT_EQ(roots.size(), expected.size());
    for (size_t i = 0; i < roots.size(); ++i) {
        EXPECT_EQ(roots[i].name, expected[i].name);
        EXPECT_EQ(roots[i].pids, expected[i].pids) << roots[i].name;
        EXPECT_EQ(roots[i].users, expected[i].users) << roots[i].name;
    }
}

struct Running {
    pid_t pid;
    std::string name;
    uid_t uid = kOwn;
};

struct GroupingCase {
    const char* what;
    std::vector<Running> running;
    std::vector<Root> roots;
};

TEST(ProcessGrouping, WatchedProcessesUnderTheirRoots)
{
    const GroupingCase cases[] = {
        {"nothing watched runs", {{1, "bash"}, {2, "Finder"}}, {}},
        {"a secondary chat process alone is pruned", {{10, "iChatAgent"}}, {}},
        {"with the chat program both are listed", {{10, "iChatAgent"}, {11, "iChat"}}, {{"iChat", {10, 11}, {}}}},
        {"product helpers alone are pruned", {{20, "QEL Engine"}, {21, "qel-agent"}}, {}},
        {"the product program keeps its group", {{20, "QEL Engine"}, {22, "QEL"}}, {{"QEL", {20, 22}, {}}}},
        {"a long name is found through the launched applications",
         {{30, "Microsoft Entourage"}},
         {{"Microsoft Entourage", {30}, {}}}},
        {"two other users, in the order met",
         {{40, "thunderbird-bin", 1}, {41, "thunderbird-bin", kOwn}, {42, "thunderbird-bin", 65534}},
         {{"Thunderbird", {40, 41, 42}, "daemon, nobody"}}},
        {"the same user twice shows once",
         {{43, "mozilla-bin", 65534}, {44, "mozilla-bin", 65534}},
         {{"Mozilla", {43, 44}, "nobody"}}},
        {"a user whose name holds another's is still named",
         {{45, "mozilla-bin", 600}, {46, "mozilla-bin", 601}},
         {{"Mozilla", {45, 46}, "bobby, bob"}}},
        {"a user the system does not know is not named", {{47, "mozilla-bin", 777}}, {{"Mozilla", {47}, {}}}},
        {"an unmapped name's later record replaces the earlier", {{50, "Mail"}, {51, "Mail"}}, {{"Mail", {51}, {}}}},
        {"roots sort without case, whatever the byte order",
         {{60, "Thunderbird"}, {61, "thunderbird-bin"}, {62, "Mail"}, {63, "iChat"}, {64, "Adium"}},
         {{"Adium", {64}, {}}, {"iChat", {63}, {}}, {"Mail", {62}, {}}, {"Thunderbird", {61}, {}}}},
    };
    for (const char* locale : {"C", "C.UTF-8", "en_US.UTF-8"}) {
        const char* set = std::setlocale(LC_ALL, locale);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " / locale " + (set ? locale : "(unavailable)"));
            Fixture f;
            for (const auto& r : c.running)
                f.table.addProcess(r.pid, r.name, r.uid);
            EXPECT_EQ(f.installer.updateProcessList(), c.roots.size());
            expectRoots(*f.installer.collapsedProcessList(), c.roots);
        }
    }
    std::setlocale(LC_ALL, "C");
}

TEST(ProcessGrouping, SearchTakesKernelNamesFirstAndMarksTheSource)
{
    Fixture f;
    f.table.addKernelProcess(1, "Mail", kOwn);
    f.table.addLaunchedApplication(1, "Mail", "/Applications/Mail.app");
    f.table.addKernelProcess(2, "Microsoft Entou", 65534);
    f.table.addLaunchedApplication(2, "Microsoft Entourage", "/Applications/Microsoft Entourage.app");
    f.table.addLaunchedApplication(3, "Mail", "/elsewhere/Mail"); // a name already found
    const auto records = f.installer.targetedApplicationsInHitList(CVaroInstaller::initialize().sAppNameHitList);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "Mail");
    EXPECT_FALSE(records[0].path);
    EXPECT_EQ(records[1].name, "Microsoft Entourage");
    EXPECT_EQ(records[1].path, "/Applications/Microsoft Entourage.app");
    EXPECT_FALSE(records[1].user) << "the launched-applications source names no user";
}

TEST(ProcessGrouping, AnUnreadableKernelTableIsLoggedAndTheSearchGoesOn)
{
    const std::pair<platform::ProcessTableFailure, const char*> failures[] = {
        {platform::ProcessTableFailure::listingSize, "Failed to get process listing size"},
        {platform::ProcessTableFailure::allocate, "Failed to allocate process array"},
        {platform::ProcessTableFailure::read, "Failed to get process array"},
    };
    for (const auto& [failure, text] : failures) {
        Fixture f;
        f.table.failure = failure;
        f.table.addProcess(1, "Adium", kOwn);
        const auto records = f.installer.targetedApplicationsInHitList({"Adium"});
        ASSERT_EQ(records.size(), 1u) << text;
        EXPECT_TRUE(records[0].path) << "from the launched applications";
        EXPECT_EQ(f.log.lines, std::vector<std::string>{text});
    }
}

TEST(ProcessGrouping, NameInSeveralRowsGoesUnderEachRoot)
{
    auto map = ZKIProcessNameMap::nameMap();
    map->addRootName("Suite", {"helper", "suite"});
    map->addRootName("Tools", {"helper"});
    std::vector<ProcessRecord> records = {{"helper", 5, "nobody", {}, {}}, {"suite", 6, {}, {}, {}}};
    CCollapsedProcessList list(records, map, {});
    expectRoots(list, {{"Suite", {5, 6}, "nobody"}, {"Tools", {5}, "nobody"}});
    EXPECT_FALSE(list.rootNameAtIndex(2));
    EXPECT_EQ(list.processListAtIndex(2), nullptr);
    EXPECT_EQ(list.processesForRootName("Nothing"), nullptr);

    list.removeProcessesForRootName("Suite");
    expectRoots(list, {{"Tools", {5}, "nobody"}});
    EXPECT_EQ(list.userNamesForRootName("Tools"), "nobody");

    // Without records or without a map nothing is grouped.
    EXPECT_EQ(CCollapsedProcessList({}, map, {}).count(), 0u);
    EXPECT_EQ(CCollapsedProcessList(records, nullptr, {}).count(), 0u);
}

TEST(ProcessGrouping, NameTablesHoldTheWatchedNamesInOrder)
{
    const InstallerNameTables& t = CVaroInstaller::initialize();
    EXPECT_EQ(&t, &CVaroInstaller::initialize()) << "built once";
    EXPECT_EQ(t.sUnmappedNames,
              (std::vector<std::string>{"Mail", "Eudora", "Mailsmith", "PowerMail", "AIM", "Adium", "Fire", "Proteus"}));
    const std::vector<std::string> product = {"QEL",        "qel",           "QELadmin",      "QEL Tesserand",
                                              "QELservice", "qeldisk",       "QELnetService", "QELsyncEngine",
                                              "QEL Engine", "QELdiskEngine", "qel-agent"};
    const std::vector<std::string> chat = {"iChat", "iChatAgent"};
    const ZKIProcessNameMap& map = *t.sDisplayNameMap;
    ASSERT_EQ(map.count(), 5u);
    const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
        {"QEL", product},
        {"iChat", chat},
        {"Microsoft Entourage", {"Entourage", "Microsoft Entourage"}},
        {"Mozilla", {"mozilla-bin"}},
        {"Thunderbird", {"thunderbird-bin"}}};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(map.rootNameAtIndex(i), rows[i].first);
        EXPECT_EQ(*map.mappedNamesAtIndex(i), rows[i].second);
    }
    EXPECT_EQ(t.sAppNamesToPrune, (std::vector<std::string>{"QEL", "iChat"}));
    std::vector<std::string> order = chat;
    order.insert(order.end(), product.begin(), product.end());
    EXPECT_EQ(t.sTermOrderList, order);
    std::vector<std::string> hits = t.sUnmappedNames;
    for (const auto& row : rows)
        hits.insert(hits.end(), row.second.begin(), row.second.end());
    EXPECT_EQ(t.sAppNameHitList, hits);
    EXPECT_EQ(t.sAppNameHitList.size(), 25u);
}

} // namespace
