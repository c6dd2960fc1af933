// Service names of the engine: the prefix comes from the build.
#include "platform/engine/engine_names.h"

#include <unistd.h>

#ifndef QEL_MAKER_PREFIX
#error "QEL_MAKER_PREFIX is set by the build"
#endif

namespace platform {

std::string_view makerPrefix()
{
    return QEL_MAKER_PREFIX;
}

std::string engineControlBaseName()
{
    return std::string(makerPrefix()) + ".engine.controlthread";
}

std::string engineDiskBaseName()
{
    return std::string(makerPrefix()) + ".engine.diskcontroller";
}

std::string registeredEngineName(std::string_view baseName)
{
    return std::string(baseName) + "." + std::to_string(::getuid());
}

std::string contextMenuBundleIdentifier()
{
    return std::string(makerPrefix()) + ".contextmenu.QELcontext";
}

} // namespace platform
