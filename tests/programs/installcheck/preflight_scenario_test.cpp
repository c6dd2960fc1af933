// The whole pre-flight flow on fakes: process table, signaller and clock,
// a virtual-disk registry and mount tables, a partition probe, a scripted
// authorizer (it runs the uninstall script as the test's user), a file
// status stand-in, property-list fixtures and scripted answers. Each case
// checks the alerts shown, what was ended and in which order, the script
// runs and the exit status.
#include "platform/processes/fake_process_table.h"
#include "platform/processes/fake_signaller.h"
#include "platform/support/helper_processes.h"
#include "programs/installcheck/installer_texts.h"
#include "programs/installcheck/varo_installer.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/sysmacros.h>

namespace {

namespace fs = std::filesystem;
using Line = platform::ScriptedUserInterface::Line;

constexpr const char* kBasicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

void write(const std::string& path, const std::string& text, fs::perms mode = fs::perms(0644))
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, mode);
}

std::string read(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string infoPlist(const std::string& version)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "  <key>CFBundleName</key><string>QEL Tesserand</string>\n"
           "  <key>CFBundleVersion</key><string>" + version + "</string>\n</dict>\n</plist>\n";
}

// The system disk: its second partition holds the root folder; the first
// is Microsoft basic data when Boot Camp is there.
class SystemDisk final : public platform::BlockDevices {
public:
    bool bootCamp = false;
    std::optional<std::string> wholeDiskOf(const std::string&) override { return "disk0"; }
    std::vector<platform::RegistryEntry> partitions(const std::string&) override
    {
        return {{{"IOMedia"}, "disk0s1", {{"Partition ID", 1LL}, {"BSD Name", std::string("disk0s1")}}, {}},
                {{"IOMedia"}, "disk0s2", {{"Partition ID", 2LL}, {"BSD Name", std::string("disk0s2")}}, {}}};
    }
    std::optional<std::string> mediaContent(const std::string& partition) override
    {
        if (partition == "disk0s1")
            return bootCamp ? kBasicData : "48465300-0000-11AA-AA11-00306543ECAC";
        return "48465300-0000-11AA-AA11-00306543ECAC";
    }
};

// Scripted answers, with a hook after each question so the world can change
// while the user looks at an alert.
class HookedInterface final : public platform::UserInterface {
public:
    HookedInterface(std::vector<Line> lines, std::shared_ptr<std::ostream> transcript, std::function<void(int)> after)
        : inner_(std::move(lines), std::move(transcript)), after_(std::move(after))
    {
    }
    int runAlertPanel(const std::string& t, const std::string& m, const std::string& d, const std::string& a) override
    {
        const int answer = inner_.runAlertPanel(t, m, d, a);
        hook();
        return answer;
    }
    int runAlert(const platform::Alert& alert) override
    {
        const int answer = inner_.runAlert(alert);
        hook();
        return answer;
    }
    std::optional<std::string> runOpenPanel(const platform::OpenPanelOptions& o, const std::string& f,
                                            const std::string& i) override
    {
        return inner_.runOpenPanel(o, f, i);
    }

private:
    void hook()
    {
        if (after_)
            after_(++asked_);
    }
    platform::ScriptedUserInterface inner_;
    std::function<void(int)> after_;
    int asked_ = 0;
};

struct Scenario {
    qeltest::TempFolder folder;
    std::string root = folder.file("root");
    std::string bundle = root + "/Applications/QEL Tesserand.app";
    std::string script = bundle + "/Contents/Resources/uninstall_halvorine.pl";
    platform::FakeProcessTable table;
    platform::FakeClock clock;
    platform::FakeSignaller signaller{&clock};
    platform::RecordingLog log;
    platform::AppRunner app{"installcheck"};
    platform::Localizer localizer;
    platform::LinuxWorkspace workspace{root, table};
    platform::ScriptedAuthorizer authorizer;
    platform::Registry registry;
    SystemDisk disk;
    std::vector<Line> answers;
    std::function<void(int)> afterQuestion;
    std::shared_ptr<std::ostringstream> transcript = std::make_shared<std::ostringstream>();
    // Paths the file-status stand-in reports otherwise than root-owned
    // and not shared.
    std::map<std::string, std::function<void(struct stat&)>> unsafe;

    Scenario()
    {
        fs::create_directories(root + "/Applications");
        table.users = {{65534, "nobody"}};
        authorizer.grantedFlags = {2};
        setMounts("");
    }

    void setMounts(const std::string& lines) { write(folder.file("mounts"), lines); }

    void installEdition(const std::string& version, int exitCode = 0)
    {
        write(bundle + "/Contents/Info.plist", infoPlist(version));
        write(script,
              "#!/bin/sh\n"
              "dir=$(dirname \"$0\")\n"
              "printf '%s\\n' \"$@\" > \"$dir/ran.args\"\n"
              "exit " + std::to_string(exitCode) + "\n",
              fs::perms(0755));
    }

    void running(pid_t pid, const std::string& name, uid_t uid = 501)
    {
        table.addProcess(pid, name, uid);
        signaller.processes[pid] = {};
    }

    int run()
    {
        // The root folder lies on the system disk's second partition.
        struct stat status{};
        ::stat(root.c_str(), &status);
        write(folder.file("mountinfo"), "28 1 " + std::to_string(major(status.st_dev)) + ":" +
                                            std::to_string(minor(status.st_dev)) + " / / rw - ext4 /dev/disk0s2 rw\n");
        const platform::MountTable mounts(folder.file("mounts"), folder.file("mountinfo"));
        platform::FixedRegistry source(registry);
        HookedInterface ui(answers, transcript, afterQuestion);
        FileStatusFunction fileStatus = [this](const std::string& path, struct stat& st) {
            if (::lstat(path.c_str(), &st) != 0)
                return -1;
            st.st_uid = 0;
            st.st_mode &= ~(S_IWGRP | S_IWOTH);
            if (const auto found = unsafe.find(path); found != unsafe.end())
                found->second(st);
            return 0;
        };
        CVaroInstaller installer({table, signaller, clock, log},
                                 {app, ui, localizer, workspace, authorizer, source, mounts, disk, fileStatus, root});
        return app.run(installer);
    }

    std::vector<std::pair<pid_t, int>> signalsSent() const
    {
        std::vector<std::pair<pid_t, int>> sent;
        for (const auto& call : signaller.signals())
            sent.emplace_back(call.pid, call.signal);
        return sent;
    }
    bool scriptRan() const { return fs::exists(fs::path(script).parent_path() / "ran.args"); }
    std::string scriptArguments() const { return read((fs::path(script).parent_path() / "ran.args").string()); }
};

// The disk controller with one attached virtual disk.
platform::RegistryEntry diskController(const std::string& device)
{
    platform::RegistryEntry controller{{"QELdiskController"}, "QELdiskController", {}, {}};
    controller.add({{"QELdiskDriver"}, "QELdiskDriver", {{"diskid", 3LL}}, {}})
        .add({{"IOMedia"}, "QEL Corporation QELdisk Media", {{"BSD Name", device}}, {}});
    return controller;
}

std::string panelTranscript(const std::string& answer)
{
    return std::string("panel\ntitle: ") + texts::kUpgradeTitle + "\nmessage: " + texts::kUpgradeMessage +
           "\nbuttons: Upgrade | Cancel\nanswer: " + answer + "\n\n";
}

std::string alertTranscript(const std::string& message, const std::string& info, const std::string& buttons,
                            const std::string& answer)
{
    return "alert\nmessage: " + message + "\ninfo: " + info + "\nbuttons: " + buttons +
           "\nicon: installer.tiff\nanswer: " + answer + "\n\n";
}

TEST(PreflightFlow, NothingInstalledOrRunningShowsNothingAndGoesOn)
{
    Scenario s;
    s.running(5, "bash");
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(s.transcript->str(), "");
    EXPECT_TRUE(s.signaller.calls.empty());
    EXPECT_TRUE(s.authorizer.requests.empty());
    EXPECT_TRUE(s.log.lines.empty());
}

TEST(PreflightFlow, UpgradeFromMajorTwoEndsTheEditionAndPassesTheUserId)
{
    Scenario s;
    s.installEdition("2.5.1 (Build 100)");
    s.running(70, "QEL Tesserand");
    s.running(71, "QEL Engine");
    s.answers = {{"panel", texts::kUpgradeTitle, "Upgrade"}};
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(s.transcript->str(), panelTranscript("Upgrade"));
    // The edition's program is ended before its removal, the product's
    // engine at the end.
    EXPECT_EQ(s.signalsSent(), (std::vector<std::pair<pid_t, int>>{{70, SIGTERM}, {71, SIGTERM}}));
    ASSERT_EQ(s.authorizer.requests.size(), 1u);
    EXPECT_EQ(s.authorizer.requests[0].flags, 2u);
    EXPECT_EQ(s.authorizer.requests[0].toolPath, s.script);
    EXPECT_EQ(s.scriptArguments(), "--uid\n501\n");
    EXPECT_EQ(s.authorizer.releases, 1);
    EXPECT_EQ(s.log.lines, (std::vector<std::string>{"Ending QEL Tesserand (pid 70): SIGTERM sent, waiting up to 20 s",
                                                     "Ending QEL Engine (pid 71): SIGTERM sent, waiting up to 20 s"}));
}

TEST(PreflightFlow, UpgradeFromMajorOneRunsTheScriptWithoutArguments)
{
    Scenario s;
    s.installEdition("1.0.3 (Build 12)");
    s.answers = {{"panel", texts::kUpgradeTitle, "Upgrade"}};
    EXPECT_EQ(s.run(), 0);
    ASSERT_EQ(s.authorizer.starts.size(), 1u);
    EXPECT_TRUE(s.authorizer.starts[0].arguments.empty());
    EXPECT_EQ(s.scriptArguments(), "\n") << "printf with no arguments writes one empty line";
}

TEST(PreflightFlow, CancelledUpgradeEndsTheInstallerAndStops)
{
    Scenario s;
    s.installEdition("2.0");
    s.running(90, "Installer");
    s.running(91, "Mail");
    s.answers = {{"panel", texts::kUpgradeTitle, "Cancel"}};
    EXPECT_EQ(s.run(), 1);
    EXPECT_EQ(s.signalsSent(), (std::vector<std::pair<pid_t, int>>{{90, SIGTERM}}));
    EXPECT_TRUE(s.authorizer.requests.empty());
    EXPECT_FALSE(s.scriptRan());
}

TEST(PreflightFlow, FailedRemovalsStopTheInstallation)
{
    struct Case {
        const char* what;
        std::function<void(Scenario&)> set;
        std::vector<std::string> log;
        std::vector<uint32_t> requests;
    };
    const Case cases[] = {
        {"no script",
         [](Scenario& s) { fs::remove(s.script); },
         {"Couldn't find uninstall script at: SCRIPT"},
         {}},
        {"authorization refused without and with interaction",
         [](Scenario& s) { s.authorizer.grantedFlags = {}; },
         {"Failed to obtain authorization with AuthFlags: 2 (status: -60005)",
          "Failed to obtain authorization with AuthFlags: 19 (status: -60005)"},
         {2, 19}},
        {"granted only with interaction",
         [](Scenario& s) { s.authorizer.grantedFlags = {19}; },
         {"Failed to obtain authorization with AuthFlags: 2 (status: -60005)", "Uninstall script failed with status 3"},
         {2, 19}},
        {"the script exits 3", [](Scenario&) {}, {"Uninstall script failed with status 3"}, {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario s;
        s.installEdition("2.5.1 (Build 100)", 3);
        s.running(90, "Installer");
        s.answers = {{"panel", texts::kUpgradeTitle, "Upgrade"}};
        c.set(s);
        EXPECT_EQ(s.run(), 1);
        std::vector<std::string> expected;
        for (std::string line : c.log) {
            if (const size_t at = line.find("SCRIPT"); at != std::string::npos)
                line.replace(at, 6, s.script);
            expected.push_back(line);
        }
        expected.push_back("Ending Installer (pid 90): SIGTERM sent, waiting up to 20 s");
        EXPECT_EQ(s.log.lines, expected);
        std::vector<uint32_t> flags;
        for (const auto& request : s.authorizer.requests)
            flags.push_back(request.flags);
        EXPECT_EQ(flags, c.requests);
        EXPECT_EQ(s.signalsSent(), (std::vector<std::pair<pid_t, int>>{{90, SIGTERM}})) << "the installer is ended";
    }
}

// The refusal names the first path at fault, what is wrong with it and what
// would make it safe ("{}" stands for the path in single quotes).
TEST(PreflightFlow, ScriptThatOthersCouldChangeIsRefusedBeforeAnythingElse)
{
    const auto groupWritable = [](struct stat& st) { st.st_mode |= S_IWGRP; };
    const auto othersWritable = [](struct stat& st) { st.st_mode |= S_IWOTH; };
    const auto stickyShared = [](struct stat& st) { st.st_mode |= S_IWOTH | S_ISVTX; };
    const auto otherOwner = [](struct stat& st) { st.st_uid = 501; };
    const auto otherOwnerAndShared = [](struct stat& st) { st.st_uid = 501, st.st_mode |= S_IWGRP | S_IWOTH; };
    const auto link = [](struct stat& st) { st.st_mode = S_IFLNK | 0777; };
    struct Case {
        const char* what;
        std::string (*path)(const Scenario&);
        std::function<void(struct stat&)> change;
        std::string problem;
        std::string remedy;
    };
    const auto scriptOf = [](const Scenario& s) { return s.script; };
    const auto resources = [](const Scenario& s) { return fs::path(s.script).parent_path().string(); };
    const auto bundleOf = [](const Scenario& s) { return s.bundle; };
    const auto rootOf = [](const Scenario& s) { return s.root; };
    const auto aboveRoot = [](const Scenario& s) { return s.folder.path(); };
    const std::string chmod = "chmod go-w {}";
    const std::string chown = "chown root {}";
    const Case cases[] = {
        {"script writable by the group", scriptOf, groupWritable, "is writable by its group", chmod},
        {"script writable by others", scriptOf, othersWritable, "is writable by others", chmod},
        {"script owned by another user", scriptOf, otherOwner, "is owned by uid 501, not root", chown},
        {"script is a symbolic link", scriptOf, link, "is a symbolic link",
         "replace it with a regular file owned by root and writable by root alone"},
        {"a folder writable by the group", resources, groupWritable, "is writable by its group", chmod},
        {"a folder owned by another user", bundleOf, otherOwner, "is owned by uid 501, not root", chown},
        {"a folder of another user that all may write", bundleOf, otherOwnerAndShared,
         "is owned by uid 501, not root and is writable by its group and others", chown + "; " + chmod},
        {"a folder that is a symbolic link", rootOf, link, "is a symbolic link",
         "replace it with a folder owned by root and writable by root alone"},
        {"a sticky shared folder above the root", aboveRoot, stickyShared,
         "is a shared folder (sticky and writable by others)", "install into a folder that root alone can write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario s;
        s.installEdition("2.5.1 (Build 100)");
        s.running(70, "QEL Tesserand");
        s.answers = {{"panel", texts::kUpgradeTitle, "Upgrade"}};
        const std::string path = c.path(s);
        s.unsafe[path] = c.change;
        EXPECT_EQ(s.run(), 1);
        std::string remedy = c.remedy;
        for (size_t at; (at = remedy.find("{}")) != std::string::npos;)
            remedy.replace(at, 2, "'" + path + "'");
        EXPECT_EQ(s.log.lines, std::vector<std::string>{"Refusing uninstall script at: " + s.script +
                                                        " (owner or mode unsafe): " + path + " " + c.problem +
                                                        "; safe after: " + remedy});
        EXPECT_TRUE(s.signaller.signals().empty()) << "nothing ended";
        EXPECT_TRUE(s.authorizer.requests.empty()) << "no rights asked";
        EXPECT_FALSE(s.scriptRan());
    }
}

TEST(PreflightFlow, BootCampWarningHasOnlyContinueAndTheRunGoesOn)
{
    Scenario s;
    s.disk.bootCamp = true;
    s.running(71, "QEL Engine");
    s.answers = {{"alert", texts::kBootCampMessage, "Continue"}};
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(s.transcript->str(), alertTranscript(texts::kBootCampMessage, texts::kBootCampInfo, "Continue", "Continue"));
    EXPECT_EQ(s.signalsSent(), (std::vector<std::pair<pid_t, int>>{{71, SIGTERM}}));
    EXPECT_EQ(s.app.activations, 1);
}

TEST(PreflightFlow, DisksAndApplicationsMustGoBeforeTheProductIsEnded)
{
    Scenario s;
    s.registry.roots = {diskController("loop3")};
    s.setMounts("/dev/vda / ext4 rw 0 0\n/dev/loop3 /media/Secret\\040Disk ext4 rw 0 0\n");
    fs::create_directories(s.root + "/Applications/Mail.app");
    s.running(80, "iChat");
    s.running(81, "iChatAgent");
    s.running(82, "Mail", 65534);
    s.running(83, "QEL Engine");
    s.answers = {{"alert", texts::kDisksMessage, "Continue"},
                 {"alert", texts::kDisksMessage, "Continue"},
                 {"alert", texts::kApplicationsMessage, "Continue"}};
    s.afterQuestion = [&](int asked) {
        if (asked == 2) // the disk is unmounted while the second alert shows
            s.setMounts("/dev/vda / ext4 rw 0 0\n");
        if (asked == 3) { // and the user quits iChat and Mail
            s.table.removeProcess(80);
            s.table.removeProcess(82);
        }
    };
    EXPECT_EQ(s.run(), 0);
    const std::string disks = alertTranscript(texts::kDisksMessage, "    Secret Disk", "Continue | Cancel", "Continue");
    EXPECT_EQ(s.transcript->str(),
              disks + disks +
                  alertTranscript(texts::kApplicationsMessage, "    iChat\\n    Mail    Other users: nobody",
                                  "Continue | Cancel", "Continue"));
    EXPECT_EQ(s.signalsSent(), (std::vector<std::pair<pid_t, int>>{{81, SIGTERM}, {83, SIGTERM}}));
}

TEST(PreflightFlow, CancelInTheDiskAlertStops)
{
    Scenario s;
    s.registry.roots = {diskController("loop3")};
    s.setMounts("/dev/loop3 /media/disk ext4 rw 0 0\n");
    s.running(83, "QEL Engine");
    s.answers = {{"alert", texts::kDisksMessage, "Cancel"}};
    EXPECT_EQ(s.run(), 1);
    EXPECT_TRUE(s.signaller.signals().empty()) << "the product is not ended when the check stops";
}

TEST(PreflightFlow, ResigningActiveSchedulesTheWindowLevel)
{
    Scenario s;
    platform::FixedRegistry source(s.registry);
    const platform::MountTable mounts(s.folder.file("mounts"));
    platform::ScriptedUserInterface ui({}, nullptr);
    CVaroInstaller installer({s.table, s.signaller, s.clock, s.log},
                             {s.app, ui, s.localizer, s.workspace, s.authorizer, source, mounts, s.disk});
    installer.applicationWillResignActive();
    ASSERT_EQ(s.app.scheduled.size(), 1u);
    EXPECT_EQ(s.app.scheduled[0].delay, 0.0);
    EXPECT_EQ(s.app.scheduled[0].modes.size(), 2u);
    s.app.runScheduled();
    EXPECT_EQ(s.app.windowLevels, std::vector<int>{10});
}

} // namespace
