// The disk probes on real block devices: sfdisk images attached as loop
// devices, a Linux partition formatted and mounted, and a virtual-disk
// image. Needs root and /dev/loop-control; every device the test attaches
// it detaches again, and it looks at no other.
#include "platform/support/disk_images.h"
#include "platform/support/helper_processes.h"
#include "platform/support/run_command.h"
#include "platform/support/test_tools.h"
#include "programs/installcheck/disk_probes.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using qeltest::runCommand;
using qeltest::TempFolder;

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// A loop device attached by the test; detached (partitions removed first)
// at the end.
class LoopDevice {
public:
    LoopDevice(const std::string& image, bool partitions)
    {
        std::vector<std::string> argv = {"losetup", "-f", "--show"};
        if (partitions)
            argv.push_back("-P");
        argv.push_back(image);
        const auto attached = runCommand(argv);
        if (attached.status == 0 && trimmed(attached.output).starts_with("/dev/loop"))
            device_ = trimmed(attached.output);
        partitions_ = partitions;
    }
    ~LoopDevice()
    {
        if (device_.empty())
            return;
        if (partitions_)
            runCommand({"partx", "-d", device_});
        runCommand({"losetup", "-d", device_});
    }
    const std::string& device() const { return device_; }
    std::string name() const { return device_.substr(5); }
    // The partition's node; added with partx when the kernel read no table.
    std::string partition(int number)
    {
        const std::string node = device_ + "p" + std::to_string(number);
        if (!fs::exists("/sys/class/block/" + name() + "p" + std::to_string(number)))
            runCommand({"partx", "-a", device_});
        return node;
    }

private:
    std::string device_;
    bool partitions_ = false;
};

class Mount {
public:
    Mount(const std::string& device, const std::string& at) : at_(at)
    {
        fs::create_directories(at);
        mounted_ = runCommand({"mount", device, at}).status == 0;
    }
    ~Mount()
    {
        if (mounted_)
            runCommand({"umount", at_});
    }
    bool mounted() const { return mounted_; }

private:
    std::string at_;
    bool mounted_ = false;
};

bool makeExt4(const std::string& device)
{
    return runCommand({"mkfs.ext4", "-q", "-F", device}).status == 0;
}

#define NEED_LOOP_DEVICES()                                                                     \
    QEL_NEED_ROOT();                                                                            \
    if (!fs::exists("/dev/loop-control"))                                                       \
        GTEST_SKIP() << "no /dev/loop-control";                                                 \
    for (const char* tool : {"sfdisk", "losetup", "partx", "mkfs.ext4", "mount", "umount"})     \
    QEL_NEED_TOOL(tool)

TEST(RealBlockDevices, BootCampOfTheDiskHoldingAMountedPartition)
{
    NEED_LOOP_DEVICES();
    const std::pair<const char*, bool> cases[] = {{qeltest::kBasicDataType, true}, {qeltest::kEfiSystemType, false}};
    for (const auto& [firstType, expected] : cases) {
        SCOPED_TRACE(firstType);
        TempFolder folder;
        std::string output;
        ASSERT_TRUE(qeltest::makePartitionedImage(folder.file("disk.img"), qeltest::gptScript(firstType), output))
            << output;
        LoopDevice loop(folder.file("disk.img"), true);
        ASSERT_FALSE(loop.device().empty());
        const std::string linux = loop.partition(2);
        ASSERT_TRUE(fs::exists(linux)) << linux;
        ASSERT_TRUE(makeExt4(linux));
        Mount mount(linux, folder.file("mnt"));
        ASSERT_TRUE(mount.mounted());
        platform::MountTable mounts;
        platform::LinuxBlockDevices devices;
        EXPECT_EQ(hasBootCamp(folder.file("mnt"), mounts, devices), expected);
    }
}

TEST(RealBlockDevices, VirtualDiskImageIsListedAttachedAndMounted)
{
    NEED_LOOP_DEVICES();
    TempFolder folder;
    const std::string image = folder.file("disk.WZD");
    ASSERT_TRUE(qeltest::truncateTo(image, 8L * 1024 * 1024));
    ASSERT_TRUE(makeExt4(image));
    LoopDevice loop(image, false);
    ASSERT_FALSE(loop.device().empty());
    platform::LoopDiskRegistry registry;
    platform::MountTable mounts;
    const auto has = [](const std::vector<std::string>& list, const std::string& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    };
    EXPECT_TRUE(has(ZKUGetDeviceList(registry), loop.name()));
    const std::string at = folder.file("Secret Disk");
    EXPECT_FALSE(has(ZKUGetVolumeList(registry, mounts), at)) << "attached, not mounted";
    {
        Mount mount(loop.device(), at);
        ASSERT_TRUE(mount.mounted());
        EXPECT_TRUE(has(ZKUGetVolumeList(registry, mounts), at));
    }
    EXPECT_FALSE(has(ZKUGetVolumeList(registry, mounts), at));
}

} // namespace
