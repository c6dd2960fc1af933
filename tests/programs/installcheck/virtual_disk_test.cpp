// The virtual-disk lists on registry and mount-table fixtures.
#include "programs/installcheck/disk_probes.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using platform::RegistryEntry;

RegistryEntry controller()
{
    return {{"QELdiskController"}, "QELdiskController", {}, {}};
}

RegistryEntry driver(long long id, const platform::RegistryValue& bsdName,
                     const std::string& mediaName = "QEL Corporation QELdisk Media")
{
    RegistryEntry d{{"QELdiskDriver"}, "QELdiskDriver", {{"diskid", id}}, {}};
    // The media sits below a partition-scheme object, as drivers nest it.
    d.add({{"IOService"}, "scheme", {}, {}}).add({{"IOMedia"}, mediaName, {{"BSD Name", bsdName}}, {}});
    return d;
}

// A mounts file in a temporary folder, removed at the end.
struct MountsFile {
    std::string path;
    explicit MountsFile(const std::string& text)
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qel-mounts-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        path = pattern;
        std::ofstream(path) << text;
        ::close(fd);
    }
    ~MountsFile() { std::remove(path.c_str()); }
};

struct RegistryCase {
    const char* what;
    std::vector<RegistryEntry> roots;
    std::vector<std::string> devices;
    std::vector<std::string> volumes;
};

TEST(VirtualDisks, DevicesAndVolumesFromTheRegistry)
{
    RegistryEntry one = controller();
    one.add(driver(0, std::string("loop3")));
    one.add(driver(1, std::string("loop4")));
    RegistryEntry other = controller();
    other.add(driver(2, std::string("loop5")));
    RegistryEntry oddMedia = controller();
    oddMedia.add(driver(0, platform::RegistryData{"loop3"}));     // not a string
    oddMedia.add(driver(1, std::string("loop4"), "Other Media")); // named otherwise
    RegistryEntry noId = driver(2, std::string("loop5"));
    noId.properties.erase("diskid");
    oddMedia.add(noId);
    RegistryEntry twoMedia = driver(3, std::string("loop6"));
    twoMedia.add({{"IOMedia"}, "QEL Corporation QELdisk Media", {{"BSD Name", std::string("loop7")}}, {}});
    oddMedia.add(twoMedia);

    const RegistryCase cases[] = {
        {"no controller", {{{"IOMedia"}, "QEL Corporation QELdisk Media", {{"BSD Name", std::string("loop3")}}, {}}}, {}, {}},
        {"attached; one mounted", {one}, {"loop3", "loop4"}, {"/Volumes/Secret Disk"}},
        {"two controllers: the last one", {one, other}, {"loop5"}, {}},
        {"media of another type, name or without an id", {oddMedia}, {"loop7"}, {}},
    };
    MountsFile mounts("/dev/vda / ext4 rw 0 0\n"
                      "/dev/loop3 /Volumes/Old\\040Disk ext4 rw 0 0\n"
                      "/dev/loop3 /Volumes/Secret\\040Disk ext4 rw 0 0\n"
                      "/dev/loop30 /elsewhere ext4 rw 0 0\n");
    const platform::MountTable table(mounts.path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::Registry registry;
        registry.roots = c.roots;
        platform::FixedRegistry source(registry);
        EXPECT_EQ(ZKUGetDeviceList(source), c.devices);
        EXPECT_EQ(ZKUGetVolumeList(source, table), c.volumes);
    }
}

TEST(VirtualDisks, UnreadableMountTableMountsNothing)
{
    platform::Registry registry;
    registry.roots = {controller()};
    registry.roots[0].add(driver(0, std::string("loop3")));
    platform::FixedRegistry source(registry);
    const platform::MountTable missing("/nonexistent/mounts");
    EXPECT_TRUE(missing.entries().empty());
    EXPECT_TRUE(ZKUGetVolumeList(source, missing).empty());
    EXPECT_EQ(ZKUGetDeviceList(source), std::vector<std::string>{"loop3"});
}

} // namespace
