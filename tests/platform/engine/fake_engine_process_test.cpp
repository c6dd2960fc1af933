// The fake engine as a process: installed under the engine's path and name
// it reads its settings beside it and serves the user, and an engine
// running as another user is refused by the client even when its socket is
// reachable. Each test ends the processes it started, by their pids.
#include "platform/engine/engine_test_support.h"
#include "platform/engine/runtime_folder.h"
#include "platform/qelclient/qel_client.h"
#include "programs/engine/text_file.h"

#include <algorithm>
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

class FakeEngineProcess : public EngineTest {};

TEST_F(FakeEngineProcess, InstalledAsTheEngineItReadsItsSettingsBesideIt)
{
    const std::string engine = folder_.file(kEngineRelativePath);
    fs::create_directories(fs::path(engine).parent_path());
    qeltest::copyFile(QEL_TEST_FAKE_ENGINE, engine, 0755);
    const std::string script = folder_.file("script with blank");
    enginetest::writeFile(script, "feature 3 yes\n");
    const std::string pidFile = folder_.file("engine.pid");
    enginetest::writeFile(fs::path(engine).parent_path() / "fake-engine.settings",
                          "script " + script + "\nrecord " + record() + "\npid-file " + pidFile + "\n");

    // Started without arguments, as the shredder starts the engine.
    enginetest::ChildProcess process({engine}, {{"XDG_RUNTIME_DIR", runtime_}});
    const auto pid = enginetest::waitForPidFile(pidFile);
    ASSERT_TRUE(pid) << "no pid file";
    EXPECT_EQ(*pid, process.pid());
    // The front ends find it as they find the engine (other programs of
    // that name may run beside the test on a shared machine).
    pid_t found[64] = {};
    u32 count = 0;
    ASSERT_EQ(QELclFindProcessIDs("QEL Engine", found, 64, &count), 0);
    EXPECT_NE(std::find(found, found + std::min<u32>(count, 64), *pid), found + std::min<u32>(count, 64));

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
    QEL_NEED_ROOT();
    const std::string setpriv = "/usr/bin/setpriv";
    QEL_NEED_TOOL(setpriv);
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_TRUE(nobody);

    // nobody must reach the program and its script (the test's folder is
    // 0755); its own folder is 0700.
    const std::string bin = folder_.file("bin");
    enginetest::makeFolder(bin, 0755);
    qeltest::copyFile(QEL_TEST_FAKE_ENGINE, bin + "/qel-fake-engine", 0755);
    enginetest::writeFile(bin + "/script", "first-run yes\nfeature 3 yes\n");
    ::chmod((bin + "/script").c_str(), 0644);
    const std::string theirs = folder_.file("theirs");
    enginetest::makeFolder(theirs, 0700);
    ASSERT_EQ(::chown(theirs.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    enginetest::ChildProcess process({setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                      bin + "/qel-fake-engine", "--script", bin + "/script", "--pid-file",
                                      theirs + "/pid", "--record", theirs + "/record"},
                                     {{"XDG_RUNTIME_DIR", theirs}});
    ASSERT_TRUE(enginetest::waitForPidFile(theirs + "/pid")) << "the engine did not start as nobody";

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
