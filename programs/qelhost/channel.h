// One side of a connection as the event handler reads and writes it. Plain
// TCP here; a TLS channel takes the socket over once a handshake has run
// (start-TLS event). Channels never block: a call that cannot go on says
// which readiness it waits for, and the caller polls the socket.
#pragma once

#include <span>

#include "QELtypes.h"
#include "qelhost/unique_fd.h"

namespace qelhost {

enum class IoStatus { Done, WantRead, WantWrite, Closed, Failed };

struct IoResult {
    IoStatus status = IoStatus::Failed;
    size_t count = 0; // bytes moved (Done)
    int osError = 0;  // errno (Failed)
};

class Channel {
public:
    explicit Channel(UniqueFd socket) : socket_(std::move(socket)) {}
    virtual ~Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // At most `into.size()` bytes, never more than are there now.
    virtual IoResult receive(std::span<u8> into) = 0;
    virtual IoResult send(std::span<const u8> bytes) = 0;
    // Bytes received and held inside the channel (TLS records read ahead by
    // the TLS layer); a plain socket holds none.
    virtual bool holdsInput() const { return false; }

    int fd() const { return socket_.get(); }

protected:
    UniqueFd socket_;
};

class PlainChannel final : public Channel {
public:
    using Channel::Channel;
    IoResult receive(std::span<u8> into) override;
    IoResult send(std::span<const u8> bytes) override;
};

} // namespace qelhost
