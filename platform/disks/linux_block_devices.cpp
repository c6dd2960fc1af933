// Block devices of the machine: sysfs, the udev database and libblkid.
#include "platform/disks/block_devices.h"
#include "platform/disks/partition_table.h"
#include "platform/disks/sys_files.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sys/stat.h>

namespace platform {
namespace {

bool exists(const std::string& path)
{
    struct stat status{};
    return ::stat(path.c_str(), &status) == 0;
}

std::string lastComponent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "12" as a number; anything else stays text, as a property of another type.
RegistryValue partitionIdValue(const std::string& text)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return text;
    return std::stoll(text);
}

} // namespace

LinuxBlockDevices::LinuxBlockDevices(std::string sysClassBlock, std::string udevData, std::string devDir)
    : sysClassBlock_(std::move(sysClassBlock)), udevData_(std::move(udevData)), devDir_(std::move(devDir))
{
}

std::optional<std::string> LinuxBlockDevices::wholeDiskOf(const std::string& name)
{
    if (!sys::isPlainName(name))
        return std::nullopt;
    const std::string device = sysClassBlock_ + "/" + name;
    if (!exists(device))
        return std::nullopt;
    if (!exists(device + "/partition"))
        return name;
    // A partition's folder lies inside its whole disk's folder.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath((device + "/..").c_str(), nullptr), &std::free);
    if (!real)
        return std::nullopt;
    return lastComponent(real.get());
}

std::vector<RegistryEntry> LinuxBlockDevices::partitions(const std::string& whole)
{
    std::vector<RegistryEntry> found;
    if (!sys::isPlainName(whole))
        return found;
    const std::string folder = sysClassBlock_ + "/" + whole;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return found;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (!sys::isPlainName(name))
            continue;
        const auto id = sys::readLine(folder + "/" + name + "/partition");
        if (!id)
            continue;
        found.push_back({{"IOMedia"}, name, {{"Partition ID", partitionIdValue(*id)}, {"BSD Name", name}}, {}});
    }
    return found;
}

std::optional<std::string> LinuxBlockDevices::udevContent(const std::string& partition)
{
    const auto numbers = sys::readLine(sysClassBlock_ + "/" + partition + "/dev");
    if (!numbers)
        return std::nullopt;
    std::ifstream database(udevData_ + "/b" + *numbers);
    static constexpr std::string_view key = "E:ID_PART_ENTRY_TYPE=";
    std::string line;
    while (std::getline(database, line))
        if (line.starts_with(key) && line.size() > key.size())
            return normalizedMediaContent(line.substr(key.size()));
    return std::nullopt;
}

std::optional<std::string> LinuxBlockDevices::mediaContent(const std::string& partition)
{
    if (!sys::isPlainName(partition))
        return std::nullopt;
    if (auto content = udevContent(partition))
        return content;
    const auto number = sys::readLine(sysClassBlock_ + "/" + partition + "/partition");
    const auto whole = wholeDiskOf(partition);
    if (!number || !whole || *whole == partition)
        return std::nullopt;
    const auto types = readPartitionTypes(devDir_ + "/" + *whole);
    if (!types)
        return std::nullopt;
    const auto value = partitionIdValue(*number);
    if (!std::holds_alternative<long long>(value))
        return std::nullopt;
    const auto found = types->find(static_cast<int>(std::get<long long>(value)));
    if (found == types->end())
        return std::nullopt;
    return found->second;
}

} // namespace platform
