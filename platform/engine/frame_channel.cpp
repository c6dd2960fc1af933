// Frame I/O over a connected socket: every wait goes through poll, every
// read and write is non-blocking, and writes never raise SIGPIPE.
#include "platform/engine/frame_channel.h"

#include "platform/engine/wire_format.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace platform {
namespace {

// Waits until `fd` is ready for `events`; throws on time-out or cancel.
void waitFor(int fd, short events, const Deadline& deadline, int cancelFd)
{
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
        const int count = ::poll(fds, cancelFd >= 0 ? 2 : 1, deadline.pollTimeout());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw EngineError(EngineFailure::closed, "engine connection: poll failed");
        }
        if (count == 0)
            throw EngineError(EngineFailure::timeout, "engine request timed out");
        if (cancelFd >= 0 && fds[1].revents)
            throw EngineError(EngineFailure::closed, "engine connection stopped");
        // POLLHUP or POLLERR: the read or write that follows reports it.
        if (fds[0].revents)
            return;
    }
}

void receiveExactly(int fd, std::uint8_t* into, std::size_t size, const Deadline& deadline,
                    int cancelFd)
{
    std::size_t done = 0;
    while (done < size) {
        waitFor(fd, POLLIN, deadline, cancelFd);
        const ssize_t n = ::recv(fd, into + done, size - done, MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            throw EngineError(EngineFailure::closed, "engine closed the connection");
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            throw EngineError(EngineFailure::closed, "engine connection: read failed");
        }
    }
}

} // namespace

Deadline::Deadline(std::optional<std::chrono::milliseconds> timeout)
{
    if (timeout)
        at_ = std::chrono::steady_clock::now() + *timeout;
}

int Deadline::pollTimeout() const
{
    if (!at_)
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at_ - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return 0;
    return left.count() > 0x7fffffff ? 0x7fffffff : static_cast<int>(left.count());
}

void sendBytes(int fd, std::span<const std::uint8_t> bytes, const Deadline& deadline, int cancelFd)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            waitFor(fd, POLLOUT, deadline, cancelFd);
        } else if (errno != EINTR) {
            throw EngineError(EngineFailure::closed, "engine connection: write failed");
        }
    }
}

void sendFrame(int fd, std::span<const std::uint8_t> body, const Deadline& deadline, int cancelFd)
{
    std::vector<std::uint8_t> frame = frameHeader(body.size());
    frame.insert(frame.end(), body.begin(), body.end());
    sendBytes(fd, frame, deadline, cancelFd);
}

std::vector<std::uint8_t> receiveFrame(int fd, const Deadline& deadline, int cancelFd)
{
    std::uint8_t header[kFrameHeaderSize];
    receiveExactly(fd, header, sizeof header, deadline, cancelFd);
    const std::uint32_t length = frameBodyLength(header);
    if (length > kMaxFrameBody)
        throw EngineError(EngineFailure::protocol, "engine frame above the size limit");
    std::vector<std::uint8_t> body(length);
    receiveExactly(fd, body.data(), body.size(), deadline, cancelFd);
    return body;
}

} // namespace platform
