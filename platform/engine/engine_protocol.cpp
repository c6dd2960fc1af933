// Lookup in the table of the front ends' engine calls.
#include "platform/engine/engine_protocol.h"

namespace platform {

const EngineMethod* findEngineMethod(EngineService service, std::string_view selector)
{
    for (const EngineMethod* method : kEngineMethods)
        if (method->service == service && method->selector == selector)
            return method;
    return nullptr;
}

} // namespace platform
