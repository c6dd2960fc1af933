// TLS reads, writes and the handshake on a non-blocking socket.
#include "qelhost/tls_channel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/err.h>

namespace qelhost {

TlsChannel::TlsChannel(UniqueFd socket, SslPtr ssl, Role role)
    : Channel(std::move(socket)), ssl_(std::move(ssl))
{
    const int flags = ::fcntl(fd(), F_GETFL);
    if (flags < 0 || ::fcntl(fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
        fail(std::string("cannot make the socket non-blocking: ") + std::strerror(errno));
        return;
    }
    ERR_clear_error();
    if (!ssl_ || SSL_set_fd(ssl_.get(), fd()) != 1) {
        fail(TakeOpenSSLErrors("no TLS connection object"));
        return;
    }
    if (role == Role::Client)
        SSL_set_connect_state(ssl_.get());
    else
        SSL_set_accept_state(ssl_.get());
}

TlsChannel::~TlsChannel()
{
    if (up_ && !failed_) {
        ERR_clear_error();
        SSL_shutdown(ssl_.get()); // one try; the socket closes right after
    }
    ERR_clear_error();
}

IoResult TlsChannel::fail(std::string reason)
{
    failed_ = true;
    failure_ = std::move(reason);
    return {IoStatus::Failed, 0, EPROTO};
}

// The result of an OpenSSL call that returned `ok` (1 on success).
IoResult TlsChannel::outcome(int ok, size_t moved)
{
    const int savedErrno = errno;
    if (ok == 1)
        return {IoStatus::Done, moved, 0};
    switch (SSL_get_error(ssl_.get(), ok)) {
    case SSL_ERROR_WANT_READ: return {IoStatus::WantRead, 0, 0};
    case SSL_ERROR_WANT_WRITE: return {IoStatus::WantWrite, 0, 0};
    case SSL_ERROR_ZERO_RETURN: return {IoStatus::Closed, 0, 0}; // the peer's close_notify
    case SSL_ERROR_SYSCALL:
        return fail(TakeOpenSSLErrors(savedErrno != 0 ? std::strerror(savedErrno)
                                                      : "the connection ended"));
    default: return fail(TakeOpenSSLErrors());
    }
}

IoResult TlsChannel::handshake()
{
    if (failed_)
        return {IoStatus::Failed, 0, EPROTO};
    ERR_clear_error();
    errno = 0;
    const IoResult result = outcome(SSL_do_handshake(ssl_.get()), 0);
    if (result.status == IoStatus::Closed)
        return fail("the peer ended TLS during the handshake");
    up_ = result.status == IoStatus::Done;
    return result;
}

IoResult TlsChannel::receive(std::span<u8> into)
{
    if (failed_)
        return {IoStatus::Failed, 0, EPROTO};
    size_t got = 0;
    ERR_clear_error();
    errno = 0;
    const int ok = SSL_read_ex(ssl_.get(), into.data(), into.size(), &got);
    return outcome(ok, got);
}

IoResult TlsChannel::send(std::span<const u8> bytes)
{
    if (failed_)
        return {IoStatus::Failed, 0, EPROTO};
    if (bytes.empty())
        return {IoStatus::Done, 0, 0};
    size_t sent = 0;
    ERR_clear_error();
    errno = 0;
    const int ok = SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &sent);
    return outcome(ok, sent);
}

bool TlsChannel::holdsInput() const
{
    return !failed_ && SSL_pending(ssl_.get()) > 0;
}

bool TlsChannel::settleInput()
{
    if (failed_)
        return true;
    u8 byte = 0;
    size_t got = 0;
    ERR_clear_error();
    errno = 0;
    // A peek processes the records that arrived (session tickets, key
    // updates) and leaves application bytes where a read finds them.
    const int ok = SSL_peek_ex(ssl_.get(), &byte, 1, &got);
    return outcome(ok, got).status != IoStatus::WantRead;
}

std::string TlsChannel::describeFailure(const IoResult& result) const
{
    return failed_ ? failure_ : Channel::describeFailure(result);
}

} // namespace qelhost
