// The virtual-disk registry made from the loop devices in /sys/block.
#include "platform/disks/registry.h"
#include "platform/disks/sys_files.h"

#include <dirent.h>
#include <memory>

namespace platform {
namespace {

bool endsWithWzd(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string suffix = path.substr(path.size() - 4);
    for (char& c : suffix)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return suffix == ".wzd";
}

// The loop number of "loopN", or -1.
long long loopNumber(const std::string& name)
{
    if (name.size() <= 4 || name.compare(0, 4, "loop") != 0)
        return -1;
    long long number = 0;
    for (size_t i = 4; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || number > 100000000)
            return -1;
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

RegistryEntry driverFor(const std::string& device, long long number)
{
    RegistryEntry driver{{"QELdiskDriver"}, "QELdiskDriver", {{"diskid", number}}, {}};
    driver.add({{"IOMedia"}, "QEL Corporation QELdisk Media", {{"BSD Name", device}}, {}});
    return driver;
}

} // namespace

Registry LoopDiskRegistry::read()
{
    Registry registry;
    RegistryEntry& controller = registry.roots.emplace_back();
    controller.classes = {"QELdiskController"};
    controller.name = "QELdiskController";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(sysBlock_.c_str()), ::closedir);
    if (!dir)
        return registry;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        const long long number = loopNumber(name);
        if (number < 0)
            continue;
        const auto backing = sys::readLine(sysBlock_ + "/" + name + "/loop/backing_file");
        if (backing && endsWithWzd(*backing))
            controller.add(driverFor(name, number));
    }
    return registry;
}

} // namespace platform
