// EngineProxy: a connection to one engine service, checked to belong to the
// user. Calls are sent and answered in turn; a time-out, a dropped
// connection or a reply we cannot read throws EngineError and closes the
// connection, so a late reply is never taken for the answer to a later call.
#pragma once

#include "platform/engine/engine_error.h"
#include "platform/engine/engine_protocol.h"
#include "platform/engine/unique_fd.h"
#include "platform/engine/wire_format.h"

#include <chrono>
#include <optional>

namespace platform {

class EngineProxy {
public:
    explicit EngineProxy(UniqueFd connection) : connection_(std::move(connection)) {}
    EngineProxy(EngineProxy&&) noexcept = default;
    EngineProxy& operator=(EngineProxy&&) noexcept = default;

    // Each call's limit for sending and answering; 0 or less: no limit (the
    // default).
    void setRequestTimeout(double seconds);
    std::optional<std::chrono::milliseconds> requestTimeout() const { return timeout_; }
    bool isConnected() const { return static_cast<bool>(connection_); }

    // Sends one call of the table with its arguments and returns the reply's
    // value (none for a oneway call, which returns once it is sent).
    EngineValue invoke(const EngineMethod& method, std::vector<EngineValue> arguments);
    // Sends a request as it is (no type checks); the reply of a two-way
    // request. A refusal throws EngineError (refused) and keeps the
    // connection.
    EngineReply send(const EngineRequest& request);

private:
    EngineReply exchange(const std::vector<std::uint8_t>& body, bool oneway);

    UniqueFd connection_;
    std::optional<std::chrono::milliseconds> timeout_;
};

// The control service (QELEngineControlProtocol).
class EngineControlProxy : public EngineProxy {
public:
    explicit EngineControlProxy(EngineProxy&& proxy) : EngineProxy(std::move(proxy)) {}

    bool isFeatureAvailable(std::int32_t feature);
    bool completedFirstRun();
    void showAboutBox();
    void encryptFiles(const std::vector<std::string>& paths);
    void signFiles(const std::vector<std::string>& paths);
    void encryptSignFiles(const std::vector<std::string>& paths);
    void decryptVerifyFiles(const std::vector<std::string>& paths);
    void wipeFiles(const std::vector<std::string>& paths);
};

// The disk service (QELVaroDiskEngineProtocol).
class DiskEngineProxy : public EngineProxy {
public:
    explicit DiskEngineProxy(EngineProxy&& proxy) : EngineProxy(std::move(proxy)) {}

    bool diskIsMounted(const std::string& path);
    bool diskCanCompact(const std::string& path);
    void mountDiskAtPath(const std::string& path, bool readOnly);
    void unmountDiskAtPath(const std::string& path);
    void compactDiskAtPath(const std::string& path);
};

} // namespace platform
