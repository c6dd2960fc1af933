// The commands the built plug-in sends to the fake engine process, read from
// the engine's record byte for byte: the file commands with every path, the
// disk commands for exactly one path, nothing for unknown IDs, other hosts
// or an engine that hangs up after the lookup.
#include "programs/finder-plugin/plugin_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace plugintest;
using platform::EngineService;
using platform::EngineValue;
using qeltest::RecordedCall;

// Paths that any text handling would change.
const std::vector<std::string> kPaths = {"/tmp/with blank", "/tmp/\"quoted\" 'and' \\", "/tmp/new\nline"};

RecordedCall controlCall(const std::string& selector, const std::vector<std::string>& paths)
{
    return {EngineService::control, selector, {EngineValue{paths}}};
}

RecordedCall diskCall(const std::string& selector, std::vector<EngineValue> arguments)
{
    return {EngineService::disk, selector, std::move(arguments)};
}

class PluginCommand : public PluginTest {};

TEST_F(PluginCommand, FileCommandsSendEveryPath)
{
    startEngine("");
    const struct {
        std::int32_t id;
        const char* selector;
    } cases[] = {
        {1, "encryptFiles:"}, {2, "signFiles:"}, {3, "encryptSignFiles:"}, {4, "decryptVerifyFiles:"}, {5, "wipeFiles:"},
    };
    std::vector<RecordedCall> expected;
    for (const auto& c : cases) {
        EXPECT_EQ(handle(kPaths, c.id), 0) << c.id;
        expected.push_back(controlCall(c.selector, kPaths));
    }
    EXPECT_EQ(handle({kPaths[1]}, 5), 0);
    expected.push_back(controlCall("wipeFiles:", {kPaths[1]}));
    EXPECT_EQ(recorded(), expected);
}

TEST_F(PluginCommand, DiskCommandsOnlyForExactlyOnePath)
{
    startEngine("");
    // Refused first: two paths, and IDs the plug-in does not have.
    for (std::int32_t id : {6, 7, 8})
        EXPECT_EQ(handle({kPaths[0], kPaths[2]}, id), 0) << id;
    for (std::int32_t id : {0, 9, -1, 1000})
        EXPECT_EQ(handle({kPaths[0]}, id), 0) << id;

    EXPECT_EQ(handle({kPaths[2]}, 6), 0);
    EXPECT_EQ(handle({kPaths[1]}, 8), 0);
    EXPECT_EQ(handle({kPaths[0]}, 7), 0);
    const std::vector<RecordedCall> expected = {
        diskCall("mountDiskAtPath:readOnly:", {EngineValue{kPaths[2]}, EngineValue{false}}),
        diskCall("compactDiskAtPath:", {EngineValue{kPaths[1]}}),
        diskCall("unmountDiskAtPath:", {EngineValue{kPaths[0]}}),
    };
    // unmountDiskAtPath: is oneway: the call returns once it is sent.
    EXPECT_TRUE(enginetest::waitUntil([&] { return recorded().size() >= expected.size(); }));
    stopEngine();
    EXPECT_EQ(recorded(), expected);
}

TEST_F(PluginCommand, SelectionsThatAreNoListOfFiles)
{
    startEngine("");
    // One file reference alone is coerced to a list of it.
    platform::OwnedDesc single;
    ASSERT_EQ(QELAECreateDesc(kQELTypeFSRef, kPaths[0].data(), kPaths[0].size(), single.get()), 0);
    EXPECT_EQ(instance_->handle(single.get(), 5), 0);
    // A record does not coerce; no selection at all.
    platform::OwnedDesc record;
    ASSERT_EQ(QELAECreateList(1, record.get()), 0);
    EXPECT_EQ(instance_->handle(record.get(), 5), 0);
    EXPECT_EQ(instance_->handle(nullptr, 5), 0);
    // Another host.
    QELPlugInHostSetBundleIdentifier("com.apple.dock");
    EXPECT_EQ(handle(kPaths, 5), 0);
    stopEngine();
    EXPECT_EQ(recorded(), std::vector<RecordedCall>{controlCall("wipeFiles:", {kPaths[0]})});
}

// The engine accepts and closes at once: the lookup succeeds, the call
// fails; nothing reaches the engine and the host gets 0.
TEST_F(PluginCommand, EngineGoneBetweenLookupAndCall)
{
    startEngine("hang-up yes\n");
    for (std::int32_t id : {1, 5, 6, 7, 8})
        EXPECT_EQ(handle({kPaths[0]}, id), 0) << id;
    stopEngine();
    EXPECT_TRUE(recorded().empty());
}

} // namespace
