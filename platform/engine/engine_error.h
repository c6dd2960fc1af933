// EngineError: what an engine call throws when the engine cannot answer (a
// time-out, a dropped or refused connection, a reply we cannot read).
// Callers at a C boundary catch it: it must never reach a host.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

enum class EngineFailure {
    timeout,   // no reply within the request timeout; the connection is closed
    closed,    // the engine closed the connection, or it was closed before
    protocol,  // a frame or reply we cannot read; the connection is closed
    tooLarge,  // a request above the wire's limits: nothing was sent
    refused,   // the engine answered that it could not perform the call
};

class EngineError : public std::runtime_error {
public:
    EngineError(EngineFailure failure, const std::string& what)
        : std::runtime_error(what), failure_(failure)
    {
    }
    EngineFailure failure() const { return failure_; }

private:
    EngineFailure failure_;
};

} // namespace platform
