// The engine as the plug-in reaches it: whether its process runs, and its
// two services, looked up afresh for every use (nothing is cached).
#pragma once

#include "platform/engine/engine_proxy.h"

#include <optional>

namespace finderplugin {

// QELclFindProcessIDs finds at least one "QEL Engine".
bool engineIsRunning();
// The control service, or none.
std::optional<platform::EngineControlProxy> sEngineProxy();
// The disk service with a request timeout of 2.0 seconds, or none.
std::optional<platform::DiskEngineProxy> sDiskEngineProxy();

} // namespace finderplugin
