// The /proc process table and the checker's search on real helper processes.
#include "platform/processes/process_table.h"
#include "platform/support/helper_processes.h"
#include "platform/support/test_tools.h"
#include "programs/installcheck/varo_installer.h"
#include "platform/log/log.h"
#include "platform/processes/clock.h"
#include "platform/processes/signaller.h"

#include <gtest/gtest.h>
#include <map>

namespace {

using qeltest::HelperProcess;
using qeltest::TempFolder;

const ProcessRecord* recordOf(const std::vector<ProcessRecord>& records, pid_t pid)
{
    for (const auto& record : records)
        if (record.pid == pid)
            return &record;
    return nullptr;
}

struct RealServices {
    platform::LinuxProcessTable table;
    platform::PidfdSignaller signaller;
    platform::SystemClock clock;
    platform::RecordingLog log;
    InstallerServices services{table, signaller, clock, log};
};

TEST(RealProcesses, SearchFindsEachHelperUnderItsWatchedName)
{
    TempFolder folder;
    std::map<std::string, std::unique_ptr<HelperProcess>> helpers;
    for (const char* name : {"Mail", "iChat", "iChatAgent", "QEL Engine", "Microsoft Entourage"}) {
        helpers[name] = std::make_unique<HelperProcess>(folder.copySleeper(name));
        ASSERT_TRUE(helpers[name]->started()) << name;
    }
    RealServices real;
    CVaroInstaller installer(real.services);
    // Only our own helpers are looked at: other programs may run these names.
    const auto records = installer.targetedApplicationsInHitList(CVaroInstaller::initialize().sAppNameHitList);
    for (const auto& [name, helper] : helpers) {
        const ProcessRecord* record = recordOf(records, helper->pid());
        ASSERT_NE(record, nullptr) << name;
        EXPECT_EQ(record->name, name);
        EXPECT_FALSE(record->user) << "our own process names no user";
        EXPECT_TRUE(record->handle.hasFd());
    }
    // The kernel keeps 15 characters: the long name comes from the program
    // file, with its path.
    const ProcessRecord* entourage = recordOf(records, helpers["Microsoft Entourage"]->pid());
    EXPECT_EQ(entourage->path, folder.file("Microsoft Entourage"));
    EXPECT_FALSE(recordOf(records, helpers["Mail"]->pid())->path) << "found in the kernel table";
    for (const auto& entry : real.table.kernelProcesses().entries) {
        if (entry.pid == helpers["Microsoft Entourage"]->pid()) {
            EXPECT_EQ(entry.command, "Microsoft Entou");
        }
    }
}

TEST(RealProcesses, CommandNameWithParenthesesIsReadWhole)
{
    // The state follows the last ')' of the stat line; read after the first
    // one this process would look like a zombie and vanish from the table.
    TempFolder folder;
    HelperProcess helper(folder.copySleeper("x) Z (y"));
    ASSERT_TRUE(helper.started());
    platform::LinuxProcessTable table;
    bool seen = false;
    for (const auto& entry : table.kernelProcesses().entries) {
        if (entry.pid != helper.pid())
            continue;
        seen = true;
        EXPECT_EQ(entry.command, "x) Z (y");
        EXPECT_EQ(entry.uid, ::getuid());
    }
    EXPECT_TRUE(seen);
}

TEST(RealProcesses, ExitedUnreapedHelperIsNotListed)
{
    TempFolder folder;
    HelperProcess helper(folder.copySleeper("QEL Engine"), qeltest::HelperOptions().exitingAfter(1));
    ASSERT_TRUE(helper.started());
    ASSERT_TRUE(helper.waitExitedUnreaped(std::chrono::seconds(10)));
    platform::LinuxProcessTable table;
    for (const auto& entry : table.kernelProcesses().entries)
        EXPECT_NE(entry.pid, helper.pid()) << "a zombie runs nothing";
    for (const auto& application : table.launchedApplications())
        EXPECT_NE(application.pid, helper.pid());
}

TEST(RealProcesses, AnotherUsersProcessNamesItsUser)
{
    QEL_NEED_ROOT();
    QEL_NEED_TOOL("/usr/bin/setpriv");
    TempFolder folder;
    HelperProcess helper(folder.copySleeper("Mail"), qeltest::HelperOptions().runAsNobody());
    ASSERT_TRUE(helper.started());
    RealServices real;
    CVaroInstaller installer(real.services);
    const auto records = installer.targetedApplicationsInHitList({"Mail"});
    const ProcessRecord* record = recordOf(records, helper.pid());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->user, "nobody");
}

} // namespace
