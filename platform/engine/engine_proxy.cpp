// Sending calls to the engine and reading its replies.
#include "platform/engine/engine_proxy.h"

#include "platform/engine/frame_channel.h"

#include <algorithm>
#include <cmath>

namespace platform {

void EngineProxy::setRequestTimeout(double seconds)
{
    if (!(seconds > 0) || !std::isfinite(seconds)) {
        timeout_.reset();
        return;
    }
    // Whole milliseconds, rounded up so that a positive limit never becomes
    // none; beyond a year it makes no difference.
    const double ms = std::min(std::ceil(seconds * 1000.0), 365.0 * 24 * 3600 * 1000);
    timeout_ = std::chrono::milliseconds(static_cast<long long>(ms));
}

EngineReply EngineProxy::send(const EngineRequest& request)
{
    if (!connection_)
        throw EngineError(EngineFailure::closed, "engine connection is closed");
    const auto body = encodeRequest(request);
    if (!body)
        throw EngineError(EngineFailure::tooLarge, "engine request above the wire's limits");
    return exchange(*body, request.oneway);
}

EngineReply EngineProxy::exchange(const std::vector<std::uint8_t>& body, bool oneway)
{
    const Deadline deadline(timeout_);
    std::optional<EngineReply> reply;
    try {
        sendFrame(connection_.get(), body, deadline);
        if (oneway)
            return {};
        reply = decodeReply(receiveFrame(connection_.get(), deadline));
        if (!reply)
            throw EngineError(EngineFailure::protocol, "malformed reply from the engine");
    } catch (const EngineError&) {
        connection_.reset();
        throw;
    }
    if (reply->status != ReplyStatus::ok)
        throw EngineError(EngineFailure::refused, "the engine refused the call");
    return std::move(*reply);
}

EngineValue EngineProxy::invoke(const EngineMethod& method, std::vector<EngineValue> arguments)
{
    EngineRequest request{std::string(method.selector), std::move(arguments), method.oneway};
    EngineReply reply = send(request);
    if (!method.oneway && valueType(reply.value) != method.result) {
        // The peer does not speak this protocol: nothing it says can be trusted.
        connection_.reset();
        throw EngineError(EngineFailure::protocol, "engine reply of the wrong type");
    }
    return std::move(reply.value);
}

} // namespace platform
