// What an open panel hands over for a chosen path.
#include "platform/ui/user_interface.h"

#include <climits>
#include <cstdlib>

namespace platform {

std::string openPanelChoice(const OpenPanelOptions& options, const std::string& chosen)
{
    if (!options.resolvesAliases)
        return chosen;
    char resolved[PATH_MAX];
    return ::realpath(chosen.c_str(), resolved) ? std::string(resolved) : chosen;
}

} // namespace platform
