// A side of a connection once its TLS handshake has begun: OpenSSL over the
// same socket, made non-blocking. OpenSSL reads one record at a time (no
// read-ahead), so what it holds is at most the rest of one record, and
// holdsInput() reports it. After a fatal error every call fails and no
// close_notify is sent.
#pragma once

#include "qelhost/channel.h"
#include "qelhost/tls_errors.h"

namespace qelhost {

class TlsChannel final : public Channel {
public:
    enum class Role { Client, Server };

    // `ssl` is made from the listener's context and set up (names to check)
    // by the caller; it is bound to `socket` here.
    TlsChannel(UniqueFd socket, SslPtr ssl, Role role);
    // A best-effort close_notify, without waiting for the peer's.
    ~TlsChannel() override;

    // One step of the handshake: Done when it is complete.
    IoResult handshake();
    // Gives the side up (a handshake that failed, timed out or was not
    // verified): every later call fails with `reason`.
    void abandon(std::string reason) { fail(std::move(reason)); }

    IoResult receive(std::span<u8> into) override;
    IoResult send(std::span<const u8> bytes) override;
    bool holdsInput() const override;
    bool settleInput() override;
    bool isTls() const override { return true; }
    std::string describeFailure(const IoResult& result) const override;

    SSL* ssl() const { return ssl_.get(); }

private:
    IoResult outcome(int ok, size_t moved);
    IoResult fail(std::string reason);

    SslPtr ssl_;
    bool up_ = false;
    bool failed_ = false;
    std::string failure_; // OpenSSL's reason of the failure
};

} // namespace qelhost
