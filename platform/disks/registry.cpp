// The registry tree and its walks.
#include "platform/disks/registry.h"

#include <algorithm>

namespace platform {
namespace {

void collect(const RegistryEntry& entry, std::vector<const RegistryEntry*>& out)
{
    for (const RegistryEntry& child : entry.children) {
        out.push_back(&child);
        collect(child, out);
    }
}

} // namespace

bool RegistryEntry::conformsTo(std::string_view className) const
{
    return std::find(classes.begin(), classes.end(), className) != classes.end();
}

const RegistryValue* RegistryEntry::property(const std::string& key) const
{
    const auto found = properties.find(key);
    return found == properties.end() ? nullptr : &found->second;
}

RegistryEntry& RegistryEntry::add(RegistryEntry child)
{
    children.push_back(std::move(child));
    return children.back();
}

std::vector<const RegistryEntry*> descendants(const RegistryEntry& entry)
{
    std::vector<const RegistryEntry*> out;
    collect(entry, out);
    return out;
}

std::vector<const RegistryEntry*> Registry::matchingServices(std::string_view className) const
{
    std::vector<const RegistryEntry*> matching;
    for (const RegistryEntry& root : roots) {
        if (root.conformsTo(className))
            matching.push_back(&root);
        for (const RegistryEntry* entry : descendants(root))
            if (entry->conformsTo(className))
                matching.push_back(entry);
    }
    return matching;
}

} // namespace platform
