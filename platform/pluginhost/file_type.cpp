// A file's HFS type code, from the Finder information kept in an extended
// attribute.
#include "platform/pluginhost/plugin_host.h"

#include <sys/xattr.h>
#include <vector>

namespace {

constexpr const char* kFinderInfo = "user.com.apple.FinderInfo";

} // namespace

QELError QELFileHFSType(const char* path, u32* type)
{
    if (!path || !type)
        return kQELError_BadParameters;
    try {
        // Usually 32 bytes; the type is the first four, whatever the length.
        const ssize_t size = ::getxattr(path, kFinderInfo, nullptr, 0);
        if (size < 4)
            return kQELError_NotAvailable;
        std::vector<u8> info(static_cast<size_t>(size));
        if (::getxattr(path, kFinderInfo, info.data(), info.size()) < 4)
            return kQELError_NotAvailable;
        *type = QEL_FOUR_CHAR_CODE(info[0], info[1], info[2], info[3]);
        return kQELError_NoErr;
    } catch (...) {
        return kQELError_OutOfMemory;
    }
}
