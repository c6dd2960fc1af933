// The Boot Camp test on disk images that sfdisk partitions, read through
// the image provider (libblkid), without privileges.
#include "platform/support/disk_images.h"
#include "platform/support/helper_processes.h"
#include "platform/support/test_tools.h"
#include "programs/installcheck/disk_probes.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

using qeltest::TempFolder;

// A mount table in which the test's folder lies on the image's second
// partition, as a system installed next to another one would.
platform::MountTable folderOnImagePartition(const TempFolder& folder)
{
    struct stat status{};
    ::stat(folder.path().c_str(), &status);
    const std::string file = folder.file("mountinfo");
    std::ofstream(file) << "28 1 " << major(status.st_dev) << ":" << minor(status.st_dev)
                        << " / / rw - ext4 /dev/image2 rw\n";
    return platform::MountTable("/nonexistent", file);
}

struct ImageCase {
    const char* what;
    std::string script;
    bool breakCrcs;
    long cutTo; // 0: whole
    bool bootCamp;
};

TEST(BootCampImages, PartitionTablesMadeBySfdisk)
{
    QEL_NEED_TOOL("sfdisk");
    const ImageCase cases[] = {
        {"GPT: Microsoft basic data next to Linux", qeltest::gptScript(qeltest::kBasicDataType), false, 0, true},
        {"GPT: EFI system and Linux only", qeltest::gptScript(qeltest::kEfiSystemType), false, 0, false},
        {"MBR with an NTFS (0x07) partition", "label: dos\nsize=4MiB, type=7\ntype=83\n", false, 0, false},
        {"GPT with both header CRCs broken", qeltest::gptScript(qeltest::kBasicDataType), true, 0, false},
        {"GPT cut inside the entry array", qeltest::gptScript(qeltest::kBasicDataType), false, 4096, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string image = folder.file("disk.img");
        std::string output;
        ASSERT_TRUE(qeltest::makePartitionedImage(image, c.script, output)) << output;
        if (c.breakCrcs) {
            ASSERT_TRUE(qeltest::breakGptHeaderCrcs(image));
        }
        if (c.cutTo) {
            ASSERT_TRUE(qeltest::truncateTo(image, c.cutTo));
        }
        platform::ImageBlockDevices devices(image, "image");
        EXPECT_EQ(hasBootCamp(folder.path(), folderOnImagePartition(folder), devices), c.bootCamp);
    }
}

TEST(BootCampImages, MediaContentOfEachKindOfTable)
{
    QEL_NEED_TOOL("sfdisk");
    TempFolder folder;
    std::string output;
    ASSERT_TRUE(qeltest::makePartitionedImage(folder.file("gpt"), qeltest::gptScript(qeltest::kBasicDataType), output));
    ASSERT_TRUE(qeltest::makePartitionedImage(folder.file("mbr"), "label: dos\nsize=4MiB, type=7\n", output));
    platform::ImageBlockDevices gpt(folder.file("gpt"), "image");
    EXPECT_EQ(gpt.wholeDiskOf("image2"), "image");
    EXPECT_EQ(gpt.mediaContent("image1"), qeltest::kBasicDataType);
    EXPECT_EQ(gpt.mediaContent("image2"), qeltest::kLinuxType);
    EXPECT_FALSE(gpt.mediaContent("image3"));
    platform::ImageBlockDevices mbr(folder.file("mbr"), "image");
    EXPECT_EQ(mbr.mediaContent("image1"), "0x07") << "a type byte, never a GUID";
}

} // namespace
