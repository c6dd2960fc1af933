// The menu the built plug-in offers, against the fake engine as a "QEL
// Engine" process over real sockets: feature sets and selections, the
// virtual-disk tests, the disk service's time-out and dropped connections,
// the host check, a missing engine or proxy, and cmhost printing the menu
// (localized through a strings file beside the module).
#include "platform/support/run_command.h"
#include "platform/support/test_tools.h"
#include "programs/finder-plugin/plugin_test_support.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using namespace plugintest;
namespace fs = std::filesystem;

class PluginMenu : public PluginTest {
protected:
    std::string file(const std::string& name)
    {
        const std::string path = folder_.file(name);
        std::ofstream(path) << "data";
        return path;
    }
};

std::vector<MenuItem> concat(std::vector<MenuItem> a, const std::vector<MenuItem>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A file whose Finder information gives it the HFS type 'Dsk1', written by
// Python in the build tree (TMPDIR may be a tmpfs without user attributes).
std::string typedDiskFile(const std::string& folder)
{
    const std::string path = folder + "/typed disk";
    std::ofstream(path) << "disk";
    const auto result = qeltest::runCommand(
        {"/usr/bin/python3", "-c",
         "import os, sys; os.setxattr(sys.argv[1], 'user.com.apple.FinderInfo', b'Dsk1QELd' + bytes(24))", path});
    if (result.status != 0)
        throw std::runtime_error("the build tree's file system refuses user attributes: " + result.output);
    return path;
}

TEST_F(PluginMenu, FeatureSetsAndSelections)
{
    QEL_NEED_TOOL("/usr/bin/python3");
    qeltest::TempFolder buildTreeFolder(QEL_TEST_BUILD_DIR);
    std::string typed;
    ASSERT_NO_THROW(typed = typedDiskFile(buildTreeFolder.path()));
    const std::string all = "feature 1 yes\nfeature 2 yes\nfeature 3 yes\n";
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::string> files;
        std::vector<MenuItem> items; // inside the submenu; none: no submenu
    };
    const std::vector<Case> cases = {
        {"two disk files", all + "mounted yes\ncompactable yes\n", {file("a.wzd"), file("b.wzd")},
         concat(fileCommands(), {command("Shred", 5), separator(), mountHeader()})},
        {"only disks, an ordinary file", "feature 1 yes\n", {file("notes.txt")}, {mountHeader()}},
        {"capital extension", "feature 1 yes\n", {file("X.WZD")}, {command("Mount", 6)}},
        {"HFS type Dsk1", "feature 1 yes\n", {typed}, {command("Mount", 6)}},
        {"mounted", "feature 1 yes\nmounted yes\n", {file("m.wzd")}, {command("Unmount", 7)}},
        {"compactable", "feature 1 yes\ncompactable yes\n", {file("c.wzd")},
         {command("Mount", 6), command("Compact", 8)}},
        {"shred and a mounted compactable disk", "feature 1 yes\nfeature 3 yes\nmounted yes\ncompactable yes\n",
         {file("d.wzd")}, {command("Shred", 5), separator(), command("Unmount", 7), command("Compact", 8)}},
        {"file encryption alone", "feature 2 yes\nmounted yes\n", {file("e.wzd")}, fileCommands()},
        {"no feature", "", {file("f.wzd")}, {}},
        {"disks, no selection", "feature 1 yes\n", {}, {mountHeader()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startEngine(c.script);
        EXPECT_EQ(menuFor(c.files), submenuOf(c.items));
        stopEngine();
    }
}

TEST_F(PluginMenu, DiskServiceUnreachableGivesTheHeader)
{
    startEngine("feature 1 yes\nfeature 3 yes\n");
    ASSERT_EQ(::unlink((runtime_ + "/" + enginetest::diskName()).c_str()), 0);
    EXPECT_EQ(menuFor({file("a.wzd")}), submenuOf({command("Shred", 5), separator(), mountHeader()}));
}

TEST_F(PluginMenu, OnlyTheFileManagerGetsAMenu)
{
    startEngine("feature 1 yes\nfeature 2 yes\nfeature 3 yes\n");
    for (const char* host : {"com.apple.dock", "com.apple.finder2", "COM.APPLE.FINDER", ""}) {
        QELPlugInHostSetBundleIdentifier(host);
        EXPECT_EQ(menuFor({file("a.wzd")}), submenuOf({})) << host;
    }
    QELPlugInHostSetBundleIdentifier(nullptr);
    EXPECT_EQ(menuFor({file("a.wzd")}), submenuOf({}));
    stopEngine();
    EXPECT_TRUE(recorded().empty()) << "the engine was not asked";
}

TEST_F(PluginMenu, NoControlServiceNoSubmenu)
{
    // The engine's process runs (the test's own "QEL Engine"), but its
    // control service cannot be reached.
    startEngine("feature 1 yes\nfeature 2 yes\nfeature 3 yes\n");
    ASSERT_EQ(::unlink((runtime_ + "/" + enginetest::controlName()).c_str()), 0);
    EXPECT_EQ(menuFor({file("a.wzd")}), submenuOf({}));
}

// No engine process at all, although its services answer: cmhost runs in a
// PID namespace of its own, where the process table shows only what runs
// inside. With a "QEL Engine" started inside, the same run gets the menu.
TEST_F(PluginMenu, NoEngineProcessNoSubmenu)
{
    QEL_NEED_ROOT();
    QEL_NEED_TOOL("unshare");
    startEngine("feature 3 yes\n");
    const std::string disk = file("a.wzd");
    const std::string inside = folder_.path() + "/inside";
    fs::create_directories(inside);
    qeltest::copyFile(qeltest::sleeperPath(), inside + "/QEL Engine", 0755);
    const std::string script =
        "if [ \"$1\" = with ]; then\n"
        "  \"$2/QEL Engine\" --ready-fd 3 3>\"$2/ready\" &\n"
        "  i=0; while [ ! -s \"$2/ready\" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
        "fi\n"
        "exec \"$3\" \"$4\" \"$5\"\n";
    auto run = [&](const char* mode) {
        return qeltest::runCommand({"unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "--", "/bin/sh",
                                    "-c", script, "sh", mode, inside, QEL_TEST_CMHOST, QEL_TEST_CONTEXT_MODULE, disk});
    };
    const auto without = run("without");
    EXPECT_EQ(without.status, 0) << without.output;
    EXPECT_EQ(without.output, "(no items)\n");
    const auto with = run("with");
    EXPECT_EQ(with.status, 0) << with.output;
    EXPECT_EQ(with.output, "0 0 \"QEL\"\n  5 0 \"Shred\"\n");
}

TEST_F(PluginMenu, DiskIsMountedTimesOutAfterTwoSeconds)
{
    startEngine("feature 1 yes\nmounted yes\ncompactable yes\ndelay diskIsMounted: 3\n");
    const auto start = std::chrono::steady_clock::now();
    const auto menu = menuFor({file("slow.wzd")});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The time-out closes the connection, so Compact is not asked either.
    EXPECT_EQ(menu, submenuOf({mountHeader()}));
    EXPECT_GE(elapsed, std::chrono::milliseconds(2000));
    EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
}

TEST_F(PluginMenu, DiskCanCompactDroppedGivesNoCompact)
{
    startEngine("feature 1 yes\ncompactable yes\ndrop diskCanCompact:\n");
    EXPECT_EQ(menuFor({file("a.wzd")}), submenuOf({command("Mount", 6)}));
}

// The engine drops the connection while answering the nth isFeatureAvailable:
// (features 2, 3, 1 in turn): nothing escapes, the call answers 0, and the
// items built before stay.
TEST_F(PluginMenu, FeatureQueryDroppedKeepsWhatWasBuilt)
{
    const struct {
        int nth;
        std::vector<MenuItem> items;
    } cases[] = {
        {1, {}},
        {2, fileCommands()},
        {3, concat(fileCommands(), {command("Shred", 5)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nth);
        startEngine("feature 1 yes\nfeature 2 yes\nfeature 3 yes\ndrop isFeatureAvailable: " + std::to_string(c.nth) +
                    "\n");
        EXPECT_EQ(menuFor({file("a.wzd")}), submenuOf(c.items));
        stopEngine();
    }
}

TEST_F(PluginMenu, CmhostPrintsTheMenuOfTheBuiltAndALocalizedModule)
{
    startEngine("feature 1 yes\nfeature 2 yes\nfeature 3 yes\ncompactable yes\n");
    const std::string disk = file("a.wzd");
    const auto english = qeltest::runCommand({QEL_TEST_CMHOST, QEL_TEST_CONTEXT_MODULE, disk});
    EXPECT_EQ(english.status, 0);
    EXPECT_EQ(english.output, "0 0 \"QEL\"\n"
                              "  1 0 \"Encrypt\"\n"
                              "  2 0 \"Sign\"\n"
                              "  3 0 \"Encrypt & Sign\"\n"
                              "  4 0 \"Decrypt/Verify\"\n"
                              "  5 0 \"Shred\"\n"
                              "  0 64 \"\"\n"
                              "  6 0 \"Mount\"\n"
                              "  8 0 \"Compact\"\n");

    // A copy of the module with a strings file beside it (its bundle).
    const std::string bundle = folder_.file("bundle");
    fs::create_directories(bundle);
    qeltest::copyFile(QEL_TEST_CONTEXT_MODULE, bundle + "/QELcontext.so", 0755);
    std::ofstream(bundle + "/Localizable.strings") << "/* German */\n\"Shred\" = \"Schreddern\";\n"
                                                      "\"Decrypt/Verify\" = \"Entschl\\\"usseln\";\n"
                                                      "\"Mount\" = \"Einh\xC3\xA4ngen\";\n";
    const auto german = qeltest::runCommand({QEL_TEST_CMHOST, bundle + "/QELcontext.so", disk});
    EXPECT_EQ(german.status, 0);
    EXPECT_EQ(german.output, "0 0 \"QEL\"\n"
                             "  1 0 \"Encrypt\"\n"
                             "  2 0 \"Sign\"\n"
                             "  3 0 \"Encrypt & Sign\"\n"
                             "  4 0 \"Entschl\\\"usseln\"\n"
                             "  5 0 \"Schreddern\"\n"
                             "  0 64 \"\"\n"
                             "  6 0 \"Einh\xC3\xA4ngen\"\n"
                             "  8 0 \"Compact\"\n");

    const auto elsewhere = qeltest::runCommand({QEL_TEST_CMHOST, "--host", "com.apple.dock", QEL_TEST_CONTEXT_MODULE, disk});
    EXPECT_EQ(elsewhere.output, "(no items)\n");
    const auto missing = qeltest::runCommand({QEL_TEST_CMHOST, folder_.file("none.so")});
    EXPECT_EQ(missing.status, 2);
}

// The help a user reads before the first run: every option and every field
// of an item line is explained; a wrong call points to it.
TEST(CmhostHelp, ExplainsTheArgumentsAndTheItemLines)
{
    const auto help = qeltest::runCommand({QEL_TEST_CMHOST, "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* part : {"usage: cmhost [--host BUNDLE-ID] [--command ID] MODULE [PATH...]\n", "MODULE",
                             "PATH...", "  ID ATTR \"TITLE\"\n", "  ID ", "  ATTR ", "64 a separator",
                             "128 a section header", "  TITLE ", "indented by two blanks", "(no items)",
                             "  --host BUNDLE-ID ", "  --command ID ", "HandleSelection ID: STATUS", "Exit status"})
        EXPECT_NE(help.output.find(part), std::string::npos) << part << "\n" << help.output;
    const auto wrong = qeltest::runCommand({QEL_TEST_CMHOST, "--command", "x", "module.so"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.output.find("cmhost --help"), std::string::npos) << wrong.output;
}

} // namespace
