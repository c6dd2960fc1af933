// A disk image file as one whole disk, read with libblkid.
#include "platform/disks/block_devices.h"
#include "platform/disks/partition_table.h"

namespace platform {

ImageBlockDevices::ImageBlockDevices(std::string imagePath, std::string name)
    : imagePath_(std::move(imagePath)), name_(std::move(name))
{
}

std::optional<int> ImageBlockDevices::partitionNumber(const std::string& partition) const
{
    if (partition.size() <= name_.size() || partition.compare(0, name_.size(), name_) != 0)
        return std::nullopt;
    const std::string digits = partition.substr(name_.size());
    if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoi(digits);
}

std::optional<std::string> ImageBlockDevices::wholeDiskOf(const std::string& name)
{
    if (name == name_ || partitionNumber(name))
        return name_;
    return std::nullopt;
}

std::vector<RegistryEntry> ImageBlockDevices::partitions(const std::string& whole)
{
    std::vector<RegistryEntry> found;
    if (whole != name_)
        return found;
    const auto types = readPartitionTypes(imagePath_);
    if (!types)
        return found;
    for (const auto& [number, content] : *types) {
        const std::string name = name_ + std::to_string(number);
        found.push_back({{"IOMedia"}, name, {{"Partition ID", static_cast<long long>(number)}, {"BSD Name", name}}, {}});
    }
    return found;
}

std::optional<std::string> ImageBlockDevices::mediaContent(const std::string& partition)
{
    const auto number = partitionNumber(partition);
    if (!number)
        return std::nullopt;
    const auto types = readPartitionTypes(imagePath_);
    if (!types)
        return std::nullopt;
    const auto found = types->find(*number);
    if (found == types->end())
        return std::nullopt;
    return found->second;
}

} // namespace platform
