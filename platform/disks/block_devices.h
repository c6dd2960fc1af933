// Block devices and their partitions: the whole disk of a device, the
// partitions of a whole disk (as "IOMedia" entries with "Partition ID" and
// "BSD Name"), and a partition's media content: the GPT partition-type GUID
// in upper case, or an MBR type byte as text ("0x07"). Every failure gives
// nothing.
#pragma once

#include "platform/disks/registry.h"

#include <optional>
#include <string>
#include <vector>

namespace platform {

class BlockDevices {
public:
    virtual ~BlockDevices() = default;
    virtual std::optional<std::string> wholeDiskOf(const std::string& name) = 0;
    virtual std::vector<RegistryEntry> partitions(const std::string& whole) = 0;
    virtual std::optional<std::string> mediaContent(const std::string& partition) = 0;
};

// The machine's devices: sysfs for the layout; the type from the udev
// database when it has the partition, else from libblkid reading the whole
// disk's partition table (which needs read access to the device).
class LinuxBlockDevices final : public BlockDevices {
public:
    explicit LinuxBlockDevices(std::string sysClassBlock = "/sys/class/block",
                               std::string udevData = "/run/udev/data", std::string devDir = "/dev");
    std::optional<std::string> wholeDiskOf(const std::string& name) override;
    std::vector<RegistryEntry> partitions(const std::string& whole) override;
    std::optional<std::string> mediaContent(const std::string& partition) override;

private:
    std::optional<std::string> udevContent(const std::string& partition);

    std::string sysClassBlock_;
    std::string udevData_;
    std::string devDir_;
};

// A disk image file seen as one whole disk named `name`, its partitions
// "<name>1", "<name>2", ... as libblkid finds them; needs no privileges.
class ImageBlockDevices final : public BlockDevices {
public:
    ImageBlockDevices(std::string imagePath, std::string name);
    std::optional<std::string> wholeDiskOf(const std::string& name) override;
    std::vector<RegistryEntry> partitions(const std::string& whole) override;
    std::optional<std::string> mediaContent(const std::string& partition) override;

private:
    std::optional<int> partitionNumber(const std::string& partition) const;

    std::string imagePath_;
    std::string name_;
};

} // namespace platform
