// Sending and receiving whole frames on a socket within a deadline, with
// poll; a descriptor that becomes readable ("cancel") ends a wait at once.
// Failures throw EngineError; the caller closes the connection.
#pragma once

#include "platform/engine/engine_error.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform {

class Deadline {
public:
    // No limit.
    Deadline() = default;
    explicit Deadline(std::optional<std::chrono::milliseconds> timeout);

    // Milliseconds left for poll: -1 without a limit, 0 once passed.
    int pollTimeout() const;

private:
    std::optional<std::chrono::steady_clock::time_point> at_;
};

// Writes a frame header and `body`. Throws timeout or closed.
void sendFrame(int fd, std::span<const std::uint8_t> body, const Deadline& deadline,
               int cancelFd = -1);
// Writes bytes as they are (a frame already built, or a part of one).
void sendBytes(int fd, std::span<const std::uint8_t> bytes, const Deadline& deadline,
               int cancelFd = -1);
// Reads one frame's body. Throws timeout, closed (end of stream, also in the
// middle of a frame, or `cancelFd` readable) or protocol (a body above the
// limit, refused before it is read).
std::vector<std::uint8_t> receiveFrame(int fd, const Deadline& deadline, int cancelFd = -1);

} // namespace platform
