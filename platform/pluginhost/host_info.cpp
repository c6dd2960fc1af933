// The host application's bundle identifier, as the host sets it.
#include "platform/pluginhost/plugin_host.h"

#include <optional>
#include <string>

namespace {

std::optional<std::string>& hostIdentifier()
{
    static std::optional<std::string> identifier;
    return identifier;
}

} // namespace

QELError QELPlugInHostSetBundleIdentifier(const char* identifier)
{
    try {
        if (identifier)
            hostIdentifier() = std::string(identifier);
        else
            hostIdentifier().reset();
        return kQELError_NoErr;
    } catch (...) {
        return kQELError_OutOfMemory;
    }
}

const char* QELPlugInHostBundleIdentifier(void)
{
    const auto& identifier = hostIdentifier();
    return identifier ? identifier->c_str() : nullptr;
}
