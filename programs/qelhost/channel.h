// One side of a connection as the event handler reads and writes it. Plain
// TCP at first; a TLS channel takes the socket over when a handshake starts
// (start-TLS event). Channels never block: a call that cannot go on says
// which readiness it waits for, and the caller polls the socket.
#pragma once

#include <span>
#include <string>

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
    // Called when the socket polls readable: takes in what arrived without
    // handing out any of it, and says whether a receive would now return
    // something (bytes, the end or an error). False when all that arrived
    // was the channel's own traffic (TLS session tickets).
    virtual bool settleInput() { return true; }
    virtual bool isTls() const { return false; }
    // The reason of a Failed result, for the log.
    virtual std::string describeFailure(const IoResult& result) const;

    int fd() const { return socket_.get(); }
    // Hands the socket to the channel that takes this side over.
    UniqueFd takeSocket() { return std::move(socket_); }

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
