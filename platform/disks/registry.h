// A small device registry: entries that conform to class names, carry a
// registry name and properties, and hold children. The checker finds the
// product's virtual disks in it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

// A property value that is neither a number nor a string.
struct RegistryData {
    std::string bytes;
    bool operator==(const RegistryData&) const = default;
};

using RegistryValue = std::variant<long long, std::string, RegistryData>;

struct RegistryEntry {
    std::vector<std::string> classes; // the classes it conforms to
    std::string name;                 // registry name
    std::map<std::string, RegistryValue> properties;
    std::vector<RegistryEntry> children;

    bool conformsTo(std::string_view className) const;
    const RegistryValue* property(const std::string& key) const;
    // Appends a child and returns it, for building trees.
    RegistryEntry& add(RegistryEntry child);
};

// Every entry below `entry`, recursively, in pre-order.
std::vector<const RegistryEntry*> descendants(const RegistryEntry& entry);

class Registry {
public:
    std::vector<RegistryEntry> roots;
    // Every entry of the tree that conforms to the class, in pre-order.
    std::vector<const RegistryEntry*> matchingServices(std::string_view className) const;
};

// Where a registry comes from: a fixture, or the machine.
class RegistrySource {
public:
    virtual ~RegistrySource() = default;
    virtual Registry read() = 0;
};

class FixedRegistry final : public RegistrySource {
public:
    explicit FixedRegistry(Registry registry) : registry_(std::move(registry)) {}
    Registry read() override { return registry_; }

private:
    Registry registry_;
};

// The product's virtual disks on Linux: loop devices backed by a file whose
// name ends in ".wzd" (any case). One "QELdiskController" holds a
// "QELdiskDriver" per such device ("diskid" = its loop number), each with an
// "IOMedia" child named "QEL Corporation QELdisk Media" whose "BSD Name" is
// the loop device's name.
class LoopDiskRegistry final : public RegistrySource {
public:
    explicit LoopDiskRegistry(std::string sysBlock = "/sys/block") : sysBlock_(std::move(sysBlock)) {}
    Registry read() override;

private:
    std::string sysBlock_;
};

} // namespace platform
