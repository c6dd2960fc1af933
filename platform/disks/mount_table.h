// The mount table: what is mounted where (/proc/self/mounts), and which
// mounted device holds a given path (/proc/self/mountinfo). Both files can
// be replaced by fixtures.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct MountEntry {
    std::string mountedFrom; // the device or source, "\040" and the like decoded
    std::string mountPath;
};

class MountTable {
public:
    explicit MountTable(std::string mountsFile = "/proc/self/mounts",
                        std::string mountInfoFile = "/proc/self/mountinfo");

    // Every entry in table order; empty when the table cannot be read.
    std::vector<MountEntry> entries() const;
    // The mount source of the file system that holds `path`: its device
    // number matched against the major:minor field of mountinfo. None when
    // the path cannot be examined or no line has its device.
    std::optional<std::string> mountSourceOf(const std::string& path) const;

private:
    std::string mountsFile_;
    std::string mountInfoFile_;
};

// Decodes the octal escapes (\040, \011, \012, \134) of a mount table field.
std::string decodeMountField(const std::string& field);

} // namespace platform
