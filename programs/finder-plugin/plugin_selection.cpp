// Reading the selection's paths and recognising virtual-disk files.
#include "programs/finder-plugin/plugin_selection.h"

#include "programs/finder-plugin/plugin_commands.h"

#include <cstring>
#include <strings.h>

namespace finderplugin {
namespace {

constexpr u32 kVirtualDiskType = QEL_FOUR_CHAR_CODE('D', 's', 'k', '1');

// The last component's text after its last '.', when something precedes it.
std::string extensionOf(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

} // namespace

bool hostIsFinder()
{
    const char* host = QELPlugInHostBundleIdentifier();
    return host && std::strcmp(host, kFinderIdentifier) == 0;
}

std::optional<std::vector<std::string>> sPathArrayForEventDescriptor(const QELAEDesc* descriptor)
{
    if (!descriptor)
        return std::nullopt;
    std::vector<std::string> paths;
    long count = 0;
    if (QELAECountItems(descriptor, &count) != 0)
        return paths;
    for (long i = 1; i <= count; ++i) {
        size_t size = 0;
        if (QELAEGetNthPtr(descriptor, i, kQELTypeFSRef, nullptr, nullptr, nullptr, 0, &size) != 0)
            continue;
        std::string path(size, '\0');
        if (QELAEGetNthPtr(descriptor, i, kQELTypeFSRef, nullptr, nullptr, path.data(), path.size(), &size) == 0 &&
            size == path.size())
            paths.push_back(std::move(path));
    }
    return paths;
}

bool isVirtualDiskFile(const std::string& path)
{
    if (::strcasecmp(extensionOf(path).c_str(), "wzd") == 0)
        return true;
    u32 type = 0;
    return QELFileHFSType(path.c_str(), &type) == 0 && type == kVirtualDiskType;
}

} // namespace finderplugin
