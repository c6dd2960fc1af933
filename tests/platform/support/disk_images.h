// Disk images that the tests build with sfdisk, an independent maker of
// partition tables, and damage on purpose.
#pragma once

#include <string>

namespace qeltest {

inline constexpr const char* kBasicDataType = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
inline constexpr const char* kLinuxType = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";
inline constexpr const char* kEfiSystemType = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";

// A 16 MiB image partitioned by sfdisk from `script`; false when it fails.
bool makePartitionedImage(const std::string& path, const std::string& script, std::string& output);
// Two GPT partitions: a 4 MiB one of `firstType`, then Linux on the rest.
std::string gptScript(const std::string& firstType);
// Breaks the header CRC of the primary and the backup GPT header.
bool breakGptHeaderCrcs(const std::string& path);
// Cuts the file to `size` bytes.
bool truncateTo(const std::string& path, long size);

} // namespace qeltest
