// EngineServer: the listening side of one registered engine service. It
// accepts only clients of its own user, and reads requests and writes
// replies for whoever serves them (the fake engine in the tests).
#pragma once

#include "platform/engine/unique_fd.h"
#include "platform/engine/wire_format.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace platform {

class EngineServer {
public:
    EngineServer(UniqueFd listener, std::string path, dev_t device, ino_t inode);
    EngineServer(EngineServer&& other) noexcept;
    EngineServer& operator=(EngineServer&& other) noexcept;
    EngineServer(const EngineServer&) = delete;
    // Removes the socket file when it is still the one this server bound.
    ~EngineServer();

    int descriptor() const { return listener_.get(); }
    const std::string& path() const { return path_; }

    // A waiting client of this user; none when none waits, accepting failed,
    // or the client is another user's (closed before anything is read).
    std::optional<UniqueFd> accept();

private:
    void removeSocket();

    UniqueFd listener_;
    std::string path_;
    dev_t device_;
    ino_t inode_;
};

// One request from a connected client; none at the end of the stream, for
// a frame above the limits or a malformed body, or once `cancelFd` is
// readable. The caller then closes the connection.
std::optional<EngineRequest> receiveRequest(int connection, int cancelFd);
// Writes a reply; false when the connection failed or `cancelFd` became
// readable while waiting to write.
bool sendReply(int connection, const EngineReply& reply, int cancelFd);

} // namespace platform
