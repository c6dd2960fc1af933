// The product's virtual disks below the disk controller, and where they are
// mounted.
#include "programs/installcheck/disk_probes.h"

namespace {

constexpr const char* kController = "QELdiskController";
constexpr const char* kDriver = "QELdiskDriver";
constexpr const char* kMediaName = "QEL Corporation QELdisk Media";

// The device name of a driver: the "BSD Name" string of its media; a later
// one replaces an earlier one, another type is ignored.
std::optional<std::string> deviceNameOf(const platform::RegistryEntry& driver)
{
    std::optional<std::string> device;
    for (const platform::RegistryEntry* entry : platform::descendants(driver)) {
        if (!entry->conformsTo("IOMedia") || entry->name != kMediaName)
            continue;
        const platform::RegistryValue* name = entry->property("BSD Name");
        if (name && std::holds_alternative<std::string>(*name))
            device = std::get<std::string>(*name);
    }
    return device;
}

} // namespace

std::vector<std::string> ZKUGetDeviceList(platform::RegistrySource& source)
{
    std::vector<std::string> devices;
    const platform::Registry registry = source.read();
    const auto controllers = registry.matchingServices(kController);
    if (controllers.empty())
        return devices;
    // Of several controllers the last one found is used.
    for (const platform::RegistryEntry* entry : platform::descendants(*controllers.back())) {
        if (!entry->conformsTo(kDriver) || !entry->property("diskid"))
            continue;
        if (auto device = deviceNameOf(*entry))
            devices.push_back(std::move(*device));
    }
    return devices;
}

std::vector<std::string> ZKUGetVolumeList(platform::RegistrySource& registry, const platform::MountTable& mounts)
{
    std::vector<std::string> volumes;
    for (const std::string& device : ZKUGetDeviceList(registry)) {
        const std::string mountedFrom = "/dev/" + device;
        std::optional<std::string> path;
        for (const platform::MountEntry& entry : mounts.entries())
            if (entry.mountedFrom == mountedFrom)
                path = entry.mountPath;
        if (path)
            volumes.push_back(std::move(*path));
    }
    return volumes;
}
