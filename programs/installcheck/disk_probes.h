// The product's virtual disks (attached, and mounted) and the Boot Camp
// test of the disk that holds a path. Lists belong to the caller and are
// empty, and the test false, whenever anything fails.
#pragma once

#include "platform/disks/block_devices.h"
#include "platform/disks/mount_table.h"
#include "platform/disks/registry.h"

#include <string>
#include <vector>

// The device names of the attached virtual disks.
std::vector<std::string> ZKUGetDeviceList(platform::RegistrySource& registry);
// The mount paths of those that are mounted.
std::vector<std::string> ZKUGetVolumeList(platform::RegistrySource& registry, const platform::MountTable& mounts);
// True when the whole disk holding the path's file system has a Microsoft
// basic data partition.
bool hasBootCamp(const std::string& path, const platform::MountTable& mounts, platform::BlockDevices& devices);
