// installcheck run for real, as root: the fixture tree lies in a folder
// that passes the uninstall-script check, helpers run under watched names,
// and each run happens inside a PID namespace of its own, so the checker
// sees, and ends, only the test's processes. Also Info.plist files written
// by Python's plistlib, and the terminal interface driven through tmux.
#include "platform/support/helper_processes.h"
#include "platform/support/run_command.h"
#include "platform/support/tmux_session.h"
#include "platform/support/test_tools.h"
#include "programs/installcheck/installer_texts.h"
#include "programs/installcheck/varo_installer.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using qeltest::runCommand;
using qeltest::shellQuoted;
using qeltest::TempFolder;

std::string read(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const std::string& path, const std::string& text, fs::perms mode)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, mode);
}

bool folderIsRootsAlone(const std::string& path)
{
    std::string prefix;
    for (const auto& part : fs::path(path)) {
        prefix = (fs::path(prefix) / part).string();
        struct stat status{};
        if (::lstat(prefix.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != 0 ||
            (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return false;
    }
    return true;
}

// A fresh folder that passes the script check: below the build tree when
// every folder above it does, else under /run.
class SafeFolder {
public:
    SafeFolder()
    {
        const std::string parent = folderIsRootsAlone(QEL_TEST_BUILD_DIR) ? QEL_TEST_BUILD_DIR : "/run";
        std::string pattern = parent + "/qel-installcheck-XXXXXX";
        if (::mkdtemp(pattern.data()))
            path = pattern;
        ::chmod(path.c_str(), 0755);
    }
    ~SafeFolder()
    {
        std::error_code ignored;
        if (!path.empty())
            fs::remove_all(path, ignored);
    }
    std::string path;
};

std::string infoPlist(const std::string& version)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleVersion</key><string>" + version + "</string></dict></plist>\n";
}

struct Helper {
    std::string name;
    bool ignoresTerm = false;
};

// One checker run in a PID namespace of its own, with helpers started
// inside it first.
class RealRun {
public:
    RealRun()
    {
        root = safe.path + "/root";
        bundle = root + "/Applications/QEL Tesserand.app";
        script = bundle + "/Contents/Resources/uninstall_halvorine.pl";
        for (const std::string& folder : {root, root + "/Applications", bundle, bundle + "/Contents",
                                          bundle + "/Contents/Resources"}) {
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms(0755));
        }
        write(script, "#!/bin/sh\nout=\"$(dirname \"$0\")/ran\"\nprintf '%s\\n' \"$@\" > \"$out\"\nid -u >> \"$out\"\n",
              fs::perms(0755));
        write(io.file("transcript"), "", fs::perms(0666));
    }

    void installEdition(const std::string& version) { write(bundle + "/Contents/Info.plist", infoPlist(version), fs::perms(0644)); }

    // The launcher: helpers, then the checker, its status into a file.
    std::string launcher(const std::vector<Helper>& helpers, const std::vector<std::string>& answers, bool asNobody,
                         const std::string& interface)
    {
        std::string answerText;
        for (const auto& line : answers)
            answerText += line + "\n";
        write(io.file("answers"), answerText, fs::perms(0644));
        std::string sh = "#!/bin/sh\ncd /\n";
        for (const auto& helper : helpers) {
            const std::string path = io.copySleeper(helper.name);
            sh += shellQuoted(path) + (helper.ignoresTerm ? " --ignore-term" : "") + " --signals " +
                  shellQuoted(path + ".signals") + " --ready-fd 3 3>" + shellQuoted(path + ".ready") + " &\n";
            sh += "i=0; while [ ! -s " + shellQuoted(path + ".ready") + " ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n";
        }
        if (interface == "script")
            sh += "export QEL_UI_SCRIPT=" + shellQuoted(io.file("answers")) + " QEL_UI_TRANSCRIPT=" + shellQuoted(io.file("transcript")) + "\n";
        // What the checker has written to standard error after some seconds.
        if (snapshotAfterSeconds > 0)
            sh += "(sleep " + std::to_string(snapshotAfterSeconds) + "; cp " + shellQuoted(io.file("stderr")) + " " +
                  shellQuoted(io.file("early")) + ") >/dev/null 2>&1 &\n";
        if (asNobody)
            sh += "setpriv --reuid=nobody --regid=nogroup --clear-groups -- ";
        sh += shellQuoted(QEL_TEST_INSTALLCHECK) + " --root " + shellQuoted(root) + " 2>" +
              shellQuoted(io.file("stderr")) + "\n";
        sh += "echo $? > " + shellQuoted(io.file("status")) + "\n";
        sh += "cat " + shellQuoted(io.file("stderr")) + " >&2\n";
        sh += "echo STATUS=$(cat " + shellQuoted(io.file("status")) + ")\n";
        write(io.file("launcher"), sh, fs::perms(0755));
        return io.file("launcher");
    }

    std::vector<std::string> inNamespace(const std::string& launcherPath)
    {
        return {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "--", "/bin/sh", launcherPath};
    }

    int run(const std::vector<Helper>& helpers, const std::vector<std::string>& answers, bool asNobody = false)
    {
        const auto result = runCommand(inNamespace(launcher(helpers, answers, asNobody, "script")), "", 120);
        output = result.output;
        const std::string status = read(io.file("status"));
        return status.empty() ? -1 : std::stoi(status);
    }

    std::vector<qeltest::SignalRecord> signalsOf(const std::string& helper) const
    {
        return qeltest::readSignals(io.file(helper) + ".signals");
    }
    std::string transcript() const { return read(io.file("transcript")); }
    // The snapshot of standard error (snapshotAfterSeconds).
    std::string early() const { return read(io.file("early")); }
    std::string ran() const { return read(fs::path(script).parent_path() / "ran"); }

    SafeFolder safe;
    TempFolder io;
    std::string root, bundle, script, output;
    int snapshotAfterSeconds = 0;
};

std::string panelTranscript(const std::string& answer)
{
    return std::string("panel\ntitle: ") + texts::kUpgradeTitle + "\nmessage: " + texts::kUpgradeMessage +
           "\nbuttons: Upgrade | Cancel\nanswer: " + answer + "\n\n";
}

#define NEED_REAL_RUNS()                                                                        \
    QEL_NEED_ROOT();                                                                            \
    QEL_NEED_TOOL("unshare");                                                                   \
    QEL_NEED_TOOL("setpriv")

TEST(RealRun, UpgradeRunsTheScriptAsRootWithTheUserId)
{
    NEED_REAL_RUNS();
    RealRun r;
    ASSERT_FALSE(r.safe.path.empty());
    r.installEdition("2.5.1 (Build 100)");
    EXPECT_EQ(r.run({}, {std::string("panel\t") + texts::kUpgradeTitle + "\tUpgrade"}), 0) << r.output;
    EXPECT_EQ(r.transcript(), panelTranscript("Upgrade"));
    EXPECT_EQ(r.ran(), "--uid\n0\n0\n") << "arguments, then the script's own uid";
}

TEST(RealRun, PrunedHelpersShowNoAlertAndAreEndedChatFirst)
{
    NEED_REAL_RUNS();
    RealRun r;
    EXPECT_EQ(r.run({{"QEL Engine"}, {"iChatAgent"}}, {}), 0) << r.output;
    EXPECT_EQ(r.transcript(), "");
    const auto engine = r.signalsOf("QEL Engine");
    const auto agent = r.signalsOf("iChatAgent");
    ASSERT_EQ(engine.size(), 1u);
    ASSERT_EQ(agent.size(), 1u);
    EXPECT_EQ(agent[0].signal, SIGTERM);
    EXPECT_LT(agent[0].at, engine[0].at);
}

TEST(RealRun, CancelEndsTheInstallerAndStops)
{
    NEED_REAL_RUNS();
    RealRun r;
    EXPECT_EQ(r.run({{"Mail"}, {"Installer"}}, {std::string("alert\t") + texts::kApplicationsMessage + "\tCancel"}), 1)
        << r.output;
    EXPECT_NE(r.transcript().find("info:     Mail\n"), std::string::npos) << r.transcript();
    ASSERT_EQ(r.signalsOf("Installer").size(), 1u);
    EXPECT_EQ(r.signalsOf("Installer")[0].signal, SIGTERM);
    EXPECT_TRUE(r.signalsOf("Mail").empty());
}

// A product process that ignores SIGTERM holds the checker for 20 s: each
// step is on standard error while it waits, not only at the end.
TEST(RealRun, SlowProcessShowsProgressWhileItIsWaitedFor)
{
    NEED_REAL_RUNS();
    RealRun r;
    r.snapshotAfterSeconds = 3;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(r.run({{"QEL Engine", true}}, {}), 0) << r.output;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(18)) << "ten two-second waits";
    const std::string ending = "installcheck: Ending QEL Engine (pid ";
    const std::string waiting = "): SIGTERM sent, waiting up to 20 s\n";
    const std::string killing = ") still runs 20 s after SIGTERM: sending SIGKILL\n";
    const size_t endingAt = r.output.find(ending);
    ASSERT_NE(endingAt, std::string::npos) << r.output;
    EXPECT_NE(r.output.find(waiting, endingAt), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("installcheck: QEL Engine (pid "), std::string::npos) << r.output;
    EXPECT_GT(r.output.find(killing), endingAt) << r.output;
    EXPECT_NE(r.early().find(ending), std::string::npos) << "shown while waiting: " << r.early();
    EXPECT_EQ(r.early().find(killing), std::string::npos) << r.early();
    const auto signals = r.signalsOf("QEL Engine");
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].signal, SIGTERM) << "then SIGKILL, which it cannot see";
}

TEST(RealRun, GroupWritableScriptIsRefusedNamingTheScript)
{
    NEED_REAL_RUNS();
    RealRun r;
    r.installEdition("2.5.1 (Build 100)");
    fs::permissions(r.script, fs::perms(0775));
    EXPECT_EQ(r.run({}, {std::string("panel\t") + texts::kUpgradeTitle + "\tUpgrade"}), 1);
    EXPECT_NE(r.output.find("Refusing uninstall script at: " + r.script + " (owner or mode unsafe): " + r.script +
                            " is writable by its group; safe after: chmod go-w " + shellQuoted(r.script) + "\n"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(fs::exists(fs::path(r.script).parent_path() / "ran"));
}

TEST(RealRun, NobodyGetsNoAuthorization)
{
    NEED_REAL_RUNS();
    RealRun r;
    r.installEdition("2.5.1 (Build 100)");
    EXPECT_EQ(r.run({}, {std::string("panel\t") + texts::kUpgradeTitle + "\tUpgrade"}, true), 1) << r.output;
    EXPECT_NE(r.output.find("Failed to obtain authorization with AuthFlags: 2 (status: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Failed to obtain authorization with AuthFlags: 19 (status: "), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(fs::path(r.script).parent_path() / "ran"));
}

TEST(TerminalRun, ButtonsTypedIntoTheTerminal)
{
    QEL_NEED_TOOL("tmux");
    NEED_REAL_RUNS();
    RealRun r;
    r.installEdition("2.5.1 (Build 100)");
    std::string command;
    for (const auto& arg : r.inNamespace(r.launcher({}, {}, false, "terminal")))
        command += shellQuoted(arg) + " ";
    qeltest::TmuxSession tmux("qel-installcheck", command + "; sleep 60");
    ASSERT_TRUE(tmux.waitFor("Choose a button [1-2]")) << tmux.screen();
    const std::string screen = tmux.screen();
    EXPECT_NE(screen.find(std::string("== ") + texts::kUpgradeTitle + " =="), std::string::npos) << screen;
    EXPECT_NE(screen.find("QEL Tesserand Halvorine needs to uninstalled"), std::string::npos) << screen;
    EXPECT_NE(screen.find("1) Upgrade"), std::string::npos);
    EXPECT_NE(screen.find("2) Cancel"), std::string::npos);
    tmux.type("7");
    ASSERT_TRUE(tmux.waitFor("Please type a number from 1 to 2.")) << tmux.screen();
    tmux.type("2");
    ASSERT_TRUE(tmux.waitFor("STATUS=1")) << tmux.screen();
    EXPECT_FALSE(fs::exists(fs::path(r.script).parent_path() / "ran"));
}

// Info.plist files written by Python's plistlib, an independent writer.
TEST(PlistFromPython, EditionsFoundByMajor)
{
    QEL_NEED_TOOL("/usr/bin/python3");
    TempFolder folder;
    const std::string writer =
        "import plistlib, sys\n"
        "kind, path = sys.argv[1], sys.argv[2]\n"
        "d = {'CFBundleName': 'QEL Tesserand', 'CFBundleIdentifier': 'com.example.tesserand'}\n"
        "if kind == 'v2': d['CFBundleVersion'] = '2.5.1 (Build 100)'\n"
        "if kind == 'v1': d['CFBundleVersion'] = '1.2'\n"
        "if kind == 'number': d['CFBundleVersion'] = 2\n"
        "fmt = plistlib.FMT_BINARY if kind == 'binary' else plistlib.FMT_XML\n"
        "if kind == 'binary': d['CFBundleVersion'] = '2.0'\n"
        "data = plistlib.dumps(d, fmt=fmt)\n"
        "if kind == 'broken': data = data[: len(data) // 2]\n"
        "open(path, 'wb').write(data)\n";
    write(folder.file("writer.py"), writer, fs::perms(0644));
    struct Case {
        const char* kind;
        bool major1, major2;
    };
    const Case cases[] = {{"v2", false, true},      {"v1", true, false},     {"none", false, false},
                          {"number", false, false}, {"broken", false, false}, {"binary", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string file = folder.file(std::string(c.kind) + ".plist");
        const auto made = runCommand({"/usr/bin/python3", folder.file("writer.py"), c.kind, file});
        ASSERT_EQ(made.status, 0) << made.output;
        const std::string text = read(file);
        EXPECT_EQ(CVaroInstaller::plistText(text, 1, std::nullopt), c.major1);
        EXPECT_EQ(CVaroInstaller::plistText(text, 2, std::nullopt), c.major2);
    }
    const std::string v2 = read(folder.file("v2.plist"));
    EXPECT_TRUE(CVaroInstaller::plistText(v2, 2, 5u));
    EXPECT_FALSE(CVaroInstaller::plistText(v2, 2, 4u));
    EXPECT_FALSE(CVaroInstaller::plistText(read(folder.file("missing.plist")), 2, std::nullopt));
}

} // namespace
