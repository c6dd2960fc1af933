// The partition table of a disk or disk image, read with libblkid.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace platform {

// Partition number -> media content (upper-case GUID for GPT, "0x07" for
// an MBR type byte). None when no table can be read.
std::optional<std::map<int, std::string>> readPartitionTypes(const std::string& devicePath);

// A type as the udev database or libblkid spells it, in the form we report:
// GUIDs in upper case, MBR bytes as "0x" and two lower-case digits.
std::string normalizedMediaContent(const std::string& type);

} // namespace platform
