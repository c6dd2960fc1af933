// The fake engine as a process: installed under the engine's path and name
// it reads its settings beside it and serves the user, and an engine
// running as another user is refused by the client even when its socket is
// reachable. Each test ends the processes it started, by their pids.
#include "platform/engine/engine_test_support.h"
#include "platform/engine/runtime_folder.h"
#include "programs/engine/text_file.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using namespace platform;
using enginetest::EngineTest;
namespace fs = std::filesystem;

const char kEngineRelativePath[] = "Library/Application Support/QEL/QEL Engine.app/Contents/MacOS/QEL Engine";

std::string findTool(const std::string& name)
{
    for (const char* folder : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"})
        if (::access((std::string(folder) + "/" + name).c_str(), X_OK) == 0)
            return std::string(folder) + "/" + name;
    return {};
}

// Waits for the pid file the engine writes once it serves.
std::optional<pid_t> waitForPid(const std::string& pidFile)
{
    std::optional<pid_t> pid;
    enginetest::waitUntil([&] {
        const auto text = qeltest::readTextFile(pidFile);
        if (text && !text->empty() && text->back() == '\n')
            pid = std::stoi(*text);
        return pid.has_value();
    });
    return pid;
}

class FakeEngineProcess : public EngineTest {};

TEST_F(FakeEngineProcess, InstalledAsTheEngineItReadsItsSettingsBesideIt)
{
    const std::string engine = folder_ / kEngineRelativePath;
    fs::create_directories(fs::path(engine).parent_path());
    fs::copy_file(QEL_TEST_FAKE_ENGINE, engine);
    const std::string script = folder_ / "script with blank";
    enginetest::writeFile(script, "feature 3 yes\n");
    const std::string pidFile = folder_ / "engine.pid";
    enginetest::writeFile(fs::path(engine).parent_path() / "fake-engine.settings",
                          "script " + script + "\nrecord " + record() + "\npid-file " + pidFile + "\n");

    // Started without arguments, as the shredder starts the engine.
    enginetest::ChildProcess process({engine}, {{"XDG_RUNTIME_DIR", runtime_}});
    const auto pid = waitForPid(pidFile);
    ASSERT_TRUE(pid) << "no pid file";
    EXPECT_EQ(*pid, process.pid());
    EXPECT_EQ(qeltest::readTextFile("/proc/" + std::to_string(*pid) + "/comm"), "QEL Engine\n");

    auto proxy = EngineDirectory::lookup(enginetest::controlName());
    ASSERT_TRUE(proxy);
    EngineControlProxy control(std::move(*proxy));
    EXPECT_TRUE(control.isFeatureAvailable(kFeatureShredding));
    EXPECT_FALSE(control.isFeatureAvailable(kFeatureFileEncryption));
    EXPECT_EQ(recorded().size(), 2u);

    const int status = process.terminate();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_FALSE(fs::exists(runtime_ + "/" + enginetest::controlName()));
    EXPECT_FALSE(fs::exists(runtime_ + "/" + enginetest::diskName()));
}

// An engine of another user whose socket lies where this user's engine
// belongs (as if planted there): the client connects, reads the server's
// credentials and gives no proxy.
TEST_F(FakeEngineProcess, EngineOfAnotherUserIsRefused)
{
    ENGINE_TEST_NEEDS_ROOT();
    const std::string setpriv = findTool("setpriv");
    ASSERT_FALSE(setpriv.empty()) << "setpriv (util-linux) is missing";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_TRUE(nobody);

    // nobody must reach the program and its script; its own folder is 0700.
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
    const std::string bin = folder_ / "bin";
    enginetest::makeFolder(bin, 0755);
    fs::copy_file(QEL_TEST_FAKE_ENGINE, bin + "/qel-fake-engine");
    enginetest::writeFile(bin + "/script", "first-run yes\nfeature 3 yes\n");
    ::chmod((bin + "/script").c_str(), 0644);
    const std::string theirs = folder_ / "theirs";
    enginetest::makeFolder(theirs, 0700);
    ASSERT_EQ(::chown(theirs.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    enginetest::ChildProcess process({setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                      bin + "/qel-fake-engine", "--script", bin + "/script", "--pid-file",
                                      theirs + "/pid", "--record", theirs + "/record"},
                                     {{"XDG_RUNTIME_DIR", theirs}});
    ASSERT_TRUE(waitForPid(theirs + "/pid")) << "the engine did not start as nobody";

    const std::string theirSuffix = "." + std::to_string(nobody->pw_uid);
    for (const std::string& base : {engineControlBaseName(), engineDiskBaseName()}) {
        const std::string planted = runtime_ + "/" + registeredEngineName(base);
        ASSERT_EQ(::rename((theirs + "/" + base + theirSuffix).c_str(), planted.c_str()), 0) << base;
        EXPECT_TRUE(enginetest::rawConnect(planted)) << "the socket is live";
        EXPECT_FALSE(EngineDirectory::lookup(registeredEngineName(base))) << base;
    }
    EXPECT_FALSE(fs::exists(theirs + "/record")) << "no call reached it";
    const int status = process.terminate();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

} // namespace
