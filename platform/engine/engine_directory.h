// EngineDirectory: finding an engine service by its registered name, and
// registering one. Both work only in the user's own socket folder
// (runtime_folder.h), and both ends of a connection must be processes of
// the same user, so no other user can stand in for the engine or reach it.
#pragma once

#include "platform/engine/engine_proxy.h"
#include "platform/engine/engine_server.h"

#include <optional>
#include <string_view>

namespace platform {

class EngineDirectory {
public:
    // A proxy connected to the service, or none (no such service, the folder
    // or the server failed the checks).
    static std::optional<EngineProxy> lookup(std::string_view registeredName);
    // The listening server of a name, or none: the folder failed its check,
    // the path is too long, a live server has the name, or something other
    // than a stale socket of this user lies at its path. A stale socket of
    // this user is replaced.
    static std::optional<EngineServer> registerServer(std::string_view registeredName);
};

} // namespace platform
