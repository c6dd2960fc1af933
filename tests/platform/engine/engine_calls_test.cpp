// The typed engine calls against the in-process fake engine: every call
// arrives byte-exact, oneway calls do not wait, time-outs and dropped
// connections throw EngineError and close the connection.
#include "platform/engine/engine_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;
using enginetest::EngineTest;
using qeltest::RecordedCall;
using Clock = std::chrono::steady_clock;

using Paths = std::vector<std::string>;

// Paths that any text handling would change: blanks, quotes, a newline,
// a percent sign (the record's escape) and every byte from 0x80 to 0xFF.
Paths awkwardPaths()
{
    std::string high = "/home/user/high-";
    for (int c = 0x80; c <= 0xFF; ++c)
        high += static_cast<char>(c);
    return {"/home/user/with blank/file name.txt", "/home/user/\"double\" and 'single'", "/home/user/new\nline",
            "/home/user/100%41", high};
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

EngineValue pathsValue(const Paths& paths)
{
    return EngineValue{paths};
}

EngineValue bytesValue(const std::string& path)
{
    return EngineValue{path};
}

class EngineCalls : public EngineTest {};

TEST_F(EngineCalls, EveryTypedCallArrivesByteExact)
{
    startEngine("feature 1 yes\nfeature 2 yes\nfeature 3 no\nfirst-run yes\nmounted yes\ncompactable no\n");
    const Paths paths = awkwardPaths();
    const std::string disk = paths[4] + ".wzd";

    EngineControlProxy control = this->control();
    EXPECT_TRUE(control.isFeatureAvailable(kFeatureEncryptedDisks));
    EXPECT_TRUE(control.isFeatureAvailable(kFeatureFileEncryption));
    EXPECT_FALSE(control.isFeatureAvailable(kFeatureShredding));
    EXPECT_FALSE(control.isFeatureAvailable(99)) << "unknown features are not available";
    EXPECT_TRUE(control.completedFirstRun());
    control.showAboutBox();
    control.encryptFiles(paths);
    control.signFiles(paths);
    control.encryptSignFiles(paths);
    control.decryptVerifyFiles(paths);
    control.wipeFiles(paths);

    DiskEngineProxy diskEngine = this->disk();
    EXPECT_TRUE(diskEngine.diskIsMounted(disk));
    EXPECT_FALSE(diskEngine.diskCanCompact(disk));
    diskEngine.mountDiskAtPath(disk, false);
    diskEngine.mountDiskAtPath(disk, true);
    diskEngine.unmountDiskAtPath(disk);
    diskEngine.compactDiskAtPath(disk);

    const auto c = EngineService::control;
    const auto d = EngineService::disk;
    const std::vector<RecordedCall> expected = {
        {c, "isFeatureAvailable:", {EngineValue{1}}},
        {c, "isFeatureAvailable:", {EngineValue{2}}},
        {c, "isFeatureAvailable:", {EngineValue{3}}},
        {c, "isFeatureAvailable:", {EngineValue{99}}},
        {c, "completedFirstRun", {}},
        {c, "showAboutBox", {}},
        {c, "encryptFiles:", {pathsValue(paths)}},
        {c, "signFiles:", {pathsValue(paths)}},
        {c, "encryptSignFiles:", {pathsValue(paths)}},
        {c, "decryptVerifyFiles:", {pathsValue(paths)}},
        {c, "wipeFiles:", {pathsValue(paths)}},
        {d, "diskIsMounted:", {bytesValue(disk)}},
        {d, "diskCanCompact:", {bytesValue(disk)}},
        {d, "mountDiskAtPath:readOnly:", {bytesValue(disk), EngineValue{false}}},
        {d, "mountDiskAtPath:readOnly:", {bytesValue(disk), EngineValue{true}}},
        {d, "unmountDiskAtPath:", {bytesValue(disk)}},
        {d, "compactDiskAtPath:", {bytesValue(disk)}},
    };
    EXPECT_EQ(recorded(), expected);
}

TEST_F(EngineCalls, OnewayCallsReturnWithoutWaitingForTheEngine)
{
    startEngine("delay showAboutBox 3\ndelay unmountDiskAtPath: 3\n");
    EngineControlProxy control = this->control();
    DiskEngineProxy disk = this->disk();
    const auto start = Clock::now();
    control.showAboutBox();
    disk.unmountDiskAtPath("/home/user/a.wzd");
    EXPECT_LT(secondsSince(start), 0.5);
    EXPECT_TRUE(enginetest::waitUntil([&] { return recorded().size() == 2; }));
}

TEST_F(EngineCalls, DelayedReplyTimesOutAndClosesTheConnection)
{
    startEngine("mounted yes\ndelay diskIsMounted: 2.5 1\n");
    DiskEngineProxy disk = this->disk();
    disk.setRequestTimeout(0.5);
    const auto start = Clock::now();
    try {
        disk.diskIsMounted("/home/user/a.wzd");
        FAIL() << "no time-out";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.failure(), EngineFailure::timeout);
    }
    const double waited = secondsSince(start);
    EXPECT_GE(waited, 0.5);
    EXPECT_LT(waited, 0.6);

    // The late reply must never answer a later call: the connection is gone.
    EXPECT_FALSE(disk.isConnected());
    EXPECT_THROW(disk.diskCanCompact("/home/user/a.wzd"), EngineError);
    // The engine itself still answers a new connection.
    DiskEngineProxy again = this->disk();
    again.setRequestTimeout(0.5);
    EXPECT_TRUE(again.diskIsMounted("/home/user/a.wzd"));
}

TEST_F(EngineCalls, WithoutTimeoutACallWaitsForTheEngine)
{
    startEngine("first-run yes\ndelay completedFirstRun 0.3\n");
    EngineControlProxy control = this->control();
    EXPECT_FALSE(control.requestTimeout());
    const auto start = Clock::now();
    EXPECT_TRUE(control.completedFirstRun());
    EXPECT_GE(secondsSince(start), 0.3);
}

TEST_F(EngineCalls, ConnectionDroppedInTheMiddleOfAReplyThrows)
{
    startEngine("feature 2 yes\ndrop isFeatureAvailable: 2\n");
    EngineControlProxy control = this->control();
    EXPECT_TRUE(control.isFeatureAvailable(2));
    try {
        control.isFeatureAvailable(2);
        FAIL() << "no error";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.failure(), EngineFailure::closed);
    }
    EXPECT_THROW(control.wipeFiles({"/home/user/x"}), EngineError);
    EXPECT_EQ(recorded().size(), 2u) << "nothing is sent on a closed connection";
}

TEST_F(EngineCalls, RefusedCallKeepsTheConnection)
{
    startEngine("first-run yes\n");
    EngineControlProxy control = this->control();
    // The engine's own calls, and a disk call sent to the control service.
    const EngineRequest refused[] = {
        {"version", {}, false},
        {"diskIsMounted:", {EngineValue{std::string("/x")}}, false},
        {"isFeatureAvailable:", {EngineValue{std::string("2")}}, false},
    };
    for (const EngineRequest& request : refused) {
        try {
            control.send(request);
            FAIL() << request.selector;
        } catch (const EngineError& error) {
            EXPECT_EQ(error.failure(), EngineFailure::refused) << request.selector;
        }
    }
    EXPECT_TRUE(control.completedFirstRun());
}

} // namespace
