// The Boot Camp test: a Microsoft basic data partition on the whole disk
// that holds a path's file system.
#include "programs/installcheck/disk_probes.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr const char* kMicrosoftBasicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

// A partition as the disk service describes it.
struct Disk {
    std::string bsdName;
    std::optional<std::string> mediaContent;
};

// The mounted-from device of the path's file system without "/dev/"; empty
// when the path cannot be examined or its source is no device.
std::string getBSDName(const std::string& path, const platform::MountTable& mounts)
{
    const auto source = mounts.mountSourceOf(path);
    static constexpr std::string_view dev = "/dev/";
    if (!source || !source->starts_with(dev) || source->size() == dev.size())
        return {};
    return source->substr(dev.size());
}

bool isIOMedia(const platform::RegistryEntry& entry)
{
    return entry.conformsTo("IOMedia");
}

void copy(const std::vector<const platform::RegistryEntry*>& iterator,
          std::vector<const platform::RegistryEntry*>& out,
          const std::function<bool(const platform::RegistryEntry&)>& predicate)
{
    for (const platform::RegistryEntry* entry : iterator)
        if (predicate(*entry))
            out.push_back(entry);
}

std::optional<long long> copyPartitionID(const platform::RegistryEntry& service)
{
    const platform::RegistryValue* id = service.property("Partition ID");
    if (!id)
        return std::nullopt;
    if (!std::holds_alternative<long long>(*id)) {
        std::fputs("kIOMediaPartitionIDKey is not a number?\n", stderr);
        return std::nullopt;
    }
    return std::get<long long>(*id);
}

// Ascending IDs; objects without a numeric ID after the numbered ones.
bool comparePartitionID(const std::optional<long long>& a, const std::optional<long long>& b)
{
    if (!a || !b)
        return a.has_value() && !b.has_value();
    return *a < *b;
}

std::optional<Disk> ConvertServiceToDisk(platform::BlockDevices& session, const platform::RegistryEntry& service)
{
    const platform::RegistryValue* name = service.property("BSD Name");
    if (!name || !std::holds_alternative<std::string>(*name))
        return std::nullopt;
    const std::string& bsdName = std::get<std::string>(*name);
    return Disk{bsdName, session.mediaContent(bsdName)};
}

// Every media object below the whole disk's, by ascending partition ID.
void getVolumes(platform::BlockDevices& session, const platform::RegistryEntry& media, std::vector<Disk>& disks)
{
    std::vector<const platform::RegistryEntry*> services;
    ::copy(platform::descendants(media), services, isIOMedia);
    // Each ID is read once, so a bad one is reported once.
    std::vector<std::pair<std::optional<long long>, const platform::RegistryEntry*>> ordered;
    for (const platform::RegistryEntry* service : services)
        ordered.emplace_back(copyPartitionID(*service), service);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return comparePartitionID(a.first, b.first); });
    for (const auto& [id, service] : ordered)
        if (auto disk = ConvertServiceToDisk(session, *service))
            disks.push_back(std::move(*disk));
}

bool isMicrosoftBasicDataVolume(const Disk& disk)
{
    return disk.mediaContent && *disk.mediaContent == kMicrosoftBasicData;
}

} // namespace

bool hasBootCamp(const std::string& path, const platform::MountTable& mounts, platform::BlockDevices& devices)
{
    const std::string bsdName = getBSDName(path, mounts);
    if (bsdName.empty())
        return false;
    const auto whole = devices.wholeDiskOf(bsdName);
    if (!whole)
        return false;
    platform::RegistryEntry media{{"IOMedia"}, *whole, {{"BSD Name", *whole}}, devices.partitions(*whole)};
    std::vector<Disk> disks;
    getVolumes(devices, media, disks);
    return std::any_of(disks.begin(), disks.end(), isMicrosoftBasicDataVolume);
}
