// What the plug-in reads of a selection and its host: the paths of the
// selected files, whether a file is a virtual disk, whether the host is
// the file manager.
#pragma once

#include "platform/pluginhost/plugin_host.h"

#include <optional>
#include <string>
#include <vector>

namespace finderplugin {

// The bundle identifier the host set is exactly the file manager's.
bool hostIsFinder();
// The path of each item, from the first, that coerces to a file
// reference (others are skipped); none for no descriptor, and an empty
// list for a descriptor that is no list.
std::optional<std::vector<std::string>> sPathArrayForEventDescriptor(const QELAEDesc* descriptor);
// A path with the extension "wzd" in any case, or a file of HFS type 'Dsk1'.
bool isVirtualDiskFile(const std::string& path);

} // namespace finderplugin
