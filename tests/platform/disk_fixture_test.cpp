// Mount table, loop-disk registry, partition types and the Boot Camp test
// on fixture files: mount tables, mountinfo, a sysfs tree and a udev
// database written by the test.
#include "platform/support/helper_processes.h"
#include "programs/installcheck/disk_probes.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

namespace fs = std::filesystem;
using qeltest::TempFolder;

void write(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// "major:minor" of the file system holding `path`.
std::string deviceOf(const std::string& path)
{
    struct stat status{};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev));
}

// A mountinfo whose line for the folder's device names `source`.
std::string mountInfoFor(const TempFolder& folder, const std::string& source)
{
    const std::string file = folder.file("mountinfo");
    write(file, "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
                "28 1 " + deviceOf(folder.path()) + " / / rw,relatime shared:1 - ext4 " + source + " rw\n");
    return file;
}

TEST(MountTable, EntriesDecodeEscapesInTableOrder)
{
    TempFolder folder;
    write(folder.file("mounts"), "/dev/vda / ext4 rw 0 0\n"
                                 "/dev/loop3 /media/My\\040Disk ext4 rw 0 0\n"
                                 "tmpfs /run tmpfs rw 0 0\n");
    const auto entries = platform::MountTable(folder.file("mounts")).entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].mountedFrom, "/dev/loop3");
    EXPECT_EQ(entries[1].mountPath, "/media/My Disk");
    EXPECT_EQ(entries[2].mountedFrom, "tmpfs");
}

TEST(MountTable, MountSourceOfAPathThroughMountInfo)
{
    TempFolder folder;
    const platform::MountTable table("/nonexistent", mountInfoFor(folder, "/dev/sd\\040z1"));
    EXPECT_EQ(table.mountSourceOf(folder.path()), "/dev/sd z1");
    EXPECT_FALSE(table.mountSourceOf(folder.file("missing")));
    // A device that no line names (as with btrfs subvolumes).
    write(folder.file("other"), "22 28 0:21 / /proc rw - proc proc rw\n");
    EXPECT_FALSE(platform::MountTable("/nonexistent", folder.file("other")).mountSourceOf(folder.path()));
    EXPECT_EQ(platform::decodeMountField("a\\011b\\134c\\04"), "a\tb\\c\\04");
}

TEST(LoopDiskRegistry, OneDriverPerLoopDeviceBackedByAVirtualDiskImage)
{
    TempFolder folder;
    const std::string sys = folder.file("block");
    write(sys + "/loop0/loop/backing_file", "/images/disk.WZD\n");
    write(sys + "/loop1/loop/backing_file", "/images/other.img\n");
    write(sys + "/loop2/size", "0\n");
    write(sys + "/loop12/loop/backing_file", "/images/b.wzd\n");
    write(sys + "/loop13/loop/backing_file", "/images/gone.wzd (deleted)\n");
    write(sys + "/sda/loop/backing_file", "/images/c.wzd\n");
    platform::LoopDiskRegistry source(sys);
    const platform::Registry registry = source.read();
    const auto controllers = registry.matchingServices("QELdiskController");
    ASSERT_EQ(controllers.size(), 1u);
    std::map<long long, std::string> drivers;
    for (const platform::RegistryEntry& driver : controllers[0]->children) {
        ASSERT_TRUE(driver.conformsTo("QELdiskDriver"));
        ASSERT_EQ(driver.children.size(), 1u);
        EXPECT_EQ(driver.children[0].name, "QEL Corporation QELdisk Media");
        drivers[std::get<long long>(*driver.property("diskid"))] =
            std::get<std::string>(*driver.children[0].property("BSD Name"));
    }
    EXPECT_EQ(drivers, (std::map<long long, std::string>{{0, "loop0"}, {12, "loop12"}}));
    EXPECT_EQ(ZKUGetDeviceList(source).size(), 2u);
}

// A sysfs tree with disk sdz and its partitions, and a udev database.
struct SysFixture {
    TempFolder folder;
    std::string sys = folder.file("class-block");
    std::string udev = folder.file("udev");

    void partition(const std::string& name, int number, const std::string& devNumbers, const std::string& type)
    {
        write(sys + "/sdz/" + name + "/partition", std::to_string(number) + "\n");
        write(sys + "/sdz/" + name + "/dev", devNumbers + "\n");
        fs::create_directory_symlink("sdz/" + name, sys + "/" + name);
        if (!type.empty())
            write(udev + "/b" + devNumbers, "S:disk/by-partuuid/x\nE:ID_PART_ENTRY_TYPE=" + type + "\nE:ID_FS_TYPE=ext4\n");
    }
};

TEST(BlockDevices, PartitionTypesFromTheUdevDatabase)
{
    SysFixture f;
    write(f.sys + "/sdz/dev", "8:0\n");
    f.partition("sdz2", 2, "8:2", "0fc63daf-8483-4772-8e79-3d69d8477de4");
    f.partition("sdz1", 1, "8:1", "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7");
    f.partition("sdz3", 3, "8:3", "0x7");
    platform::LinuxBlockDevices devices(f.sys, f.udev, f.folder.file("dev"));
    EXPECT_EQ(devices.wholeDiskOf("sdz2"), "sdz");
    EXPECT_EQ(devices.wholeDiskOf("sdz"), "sdz");
    EXPECT_FALSE(devices.wholeDiskOf("sdy"));
    EXPECT_FALSE(devices.wholeDiskOf("../sdz"));
    EXPECT_EQ(devices.partitions("sdz").size(), 3u);
    EXPECT_EQ(devices.mediaContent("sdz1"), "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
    EXPECT_EQ(devices.mediaContent("sdz3"), "0x07");

    const platform::MountTable mounts("/nonexistent", mountInfoFor(f.folder, "/dev/sdz2"));
    EXPECT_TRUE(hasBootCamp(f.folder.path(), mounts, devices));
}

TEST(BlockDevices, NoTypeAnywhereGivesNoBootCamp)
{
    // Neither the udev database nor a readable device knows the types.
    SysFixture f;
    f.partition("sdz1", 1, "8:1", "");
    f.partition("sdz2", 2, "8:2", "");
    platform::LinuxBlockDevices devices(f.sys, f.udev, f.folder.file("dev"));
    EXPECT_FALSE(devices.mediaContent("sdz1"));
    const platform::MountTable mounts("/nonexistent", mountInfoFor(f.folder, "/dev/sdz2"));
    EXPECT_FALSE(hasBootCamp(f.folder.path(), mounts, devices));
}

// Partitions given by the test, one with a Partition ID that is no number.
class ListedDevices final : public platform::BlockDevices {
public:
    std::optional<std::string> wholeDiskOf(const std::string&) override { return "disk0"; }
    std::vector<platform::RegistryEntry> partitions(const std::string&) override
    {
        return {{{"IOMedia"}, "disk0s2", {{"Partition ID", std::string("two")}, {"BSD Name", std::string("disk0s2")}}, {}},
                {{"IOMedia"}, "disk0s1", {{"Partition ID", 1LL}, {"BSD Name", std::string("disk0s1")}}, {}}};
    }
    std::optional<std::string> mediaContent(const std::string& partition) override
    {
        asked.push_back(partition);
        if (partition == "disk0s2")
            return "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
        return "48465300-0000-11AA-AA11-00306543ECAC";
    }
    std::vector<std::string> asked;
};

TEST(BootCamp, PartitionIdThatIsNoNumberIsReportedAndSortsLast)
{
    TempFolder folder;
    const platform::MountTable mounts("/nonexistent", mountInfoFor(folder, "/dev/disk0s1"));
    ListedDevices devices;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(hasBootCamp(folder.path(), mounts, devices));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kIOMediaPartitionIDKey is not a number?\n");
    EXPECT_EQ(devices.asked, (std::vector<std::string>{"disk0s1", "disk0s2"}));
}

TEST(BootCamp, PathsWithoutABlockDeviceGiveFalse)
{
    platform::MountTable mounts;
    platform::LinuxBlockDevices devices;
    EXPECT_FALSE(hasBootCamp("/dev/shm", mounts, devices)) << "tmpfs";
    EXPECT_FALSE(hasBootCamp("/nonexistent/path", mounts, devices));
    ListedDevices listed;
    TempFolder folder;
    EXPECT_FALSE(hasBootCamp(folder.path(), platform::MountTable("/nonexistent", mountInfoFor(folder, "overlay")), listed));
}

} // namespace
