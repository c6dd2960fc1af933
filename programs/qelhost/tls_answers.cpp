// The TLS handshake of a start-TLS event, and the gateway confirmation.
#include "qelhost/tls_answers.h"

#include <arpa/inet.h>
#include <poll.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "qelhost/side_wait.h"
#include "qelhost/tls_channel.h"

namespace qelhost {
namespace {

constexpr QELError kFailed = kQELError_StartTLSFailed; // -12576

const char* sSideName(Side side)
{
    return side == Side::Client ? "client" : "server";
}

bool sIsAddress(const std::string& name)
{
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, name.c_str(), &v4) == 1 || inet_pton(AF_INET6, name.c_str(), &v6) == 1;
}

// The connection object toward the server: SNI and the name its
// certificate must carry (an address is checked against the certificate's
// addresses and sent without SNI).
SslPtr sNewServerSsl(SSL_CTX* context, const std::string& name, std::string& reason)
{
    ERR_clear_error();
    SslPtr ssl(SSL_new(context));
    bool ok = ssl != nullptr && !name.empty();
    if (ok && sIsAddress(name))
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), name.c_str()) == 1;
    else if (ok)
        ok = SSL_set_tlsext_host_name(ssl.get(), name.c_str()) == 1 &&
             SSL_set1_host(ssl.get(), name.c_str()) == 1;
    if (!ok)
        reason = name.empty() ? "no server name to verify"
                              : TakeOpenSSLErrors("no TLS connection object");
    return ok ? std::move(ssl) : nullptr;
}

// Drives the handshake to its end within io-timeout; empty, or the reason.
std::string sHandshake(Connection& connection, Side side, TlsChannel& channel)
{
    const auto deadline = SteadyClock::now() + connection.settings().ioTimeout;
    for (;;) {
        const IoResult step = channel.handshake();
        if (step.status == IoStatus::Done)
            return {};
        if (step.status != IoStatus::WantRead && step.status != IoStatus::WantWrite)
            return channel.describeFailure(step);
        const short events = step.status == IoStatus::WantRead ? POLLIN : POLLOUT;
        switch (WaitOnSide(connection, side, events, deadline)) {
        case WaitOutcome::Ready: break;
        case WaitOutcome::Stopped: return "the connection is closing";
        case WaitOutcome::TimedOut:
            return "no answer within io-timeout (" +
                   std::to_string(connection.settings().ioTimeout.count()) + " ms)";
        }
    }
}

// Why this side cannot start TLS now; empty when it can.
std::string sRefusal(Connection& connection, Side side, SSL_CTX* context)
{
    Channel* channel = connection.channel(side);
    if (channel == nullptr)
        return "there is no connection to the server";
    if (channel->isTls())
        return "TLS is already up on this side";
    if (context == nullptr)
        return side == Side::Client ? "tls-client is never for this listener"
                                    : "tls-server is never for this listener";
    return {};
}

QELError sFail(Connection& connection, Side side, const std::string& reason,
               const std::string& verification = {}, TlsChannel* channel = nullptr)
{
    if (channel != nullptr)
        channel->abandon(reason);
    connection.log(LogLevel::Standard, "TLS with the %s failed: %s%s (%d)", sSideName(side),
                   reason.c_str(), verification.c_str(), kFailed);
    return kFailed;
}

} // namespace

QELError AnswerStartTLS(Connection& connection, QELProxyEvent& event)
{
    const u8 direction = event.data.startTLS.side;
    if (direction != kQELProxyDirection_ToClient && direction != kQELProxyDirection_ToServer)
        return kQELError_BadParameters;
    const Side side = direction == kQELProxyDirection_ToClient ? Side::Client : Side::Server;
    const ListenerTls* tls = connection.settings().tls;
    SSL_CTX* context = tls == nullptr          ? nullptr
                       : side == Side::Client ? tls->toClient.get()
                                              : tls->toServer.get();
    if (std::string refusal = sRefusal(connection, side, context); !refusal.empty())
        return sFail(connection, side, refusal);
    std::string reason;
    SslPtr ssl = side == Side::Server ? sNewServerSsl(context, tls->serverName, reason)
                                      : SslPtr(SSL_new(context));
    if (ssl == nullptr)
        return sFail(connection, side, reason.empty() ? TakeOpenSSLErrors() : reason);
    // We are the TLS client toward the server and the TLS server toward the
    // mail client.
    const auto role = side == Side::Server ? TlsChannel::Role::Client : TlsChannel::Role::Server;
    auto* channel = static_cast<TlsChannel*>(connection.upgradeChannel(side, [&](UniqueFd socket) {
        return std::make_unique<TlsChannel>(std::move(socket), std::move(ssl), role);
    }));
    if (channel == nullptr)
        return sFail(connection, side, "the connection is closing");
    reason = sHandshake(connection, side, *channel);
    if (side == Side::Client) {
        if (!reason.empty())
            return sFail(connection, side, reason, {}, channel);
        connection.log(LogLevel::Standard, "TLS with the client is up: %s, %s",
                       SSL_get_version(channel->ssl()), SSL_get_cipher_name(channel->ssl()));
        return kQELError_NoErr;
    }
    const long verified = SSL_get_verify_result(channel->ssl());
    if (reason.empty() &&
        (verified != X509_V_OK || SSL_get0_peer_certificate(channel->ssl()) == nullptr))
        reason = "the server's certificate was not verified";
    if (!reason.empty())
        return sFail(connection, side, reason,
                     std::string("; certificate verification: ") +
                         X509_verify_cert_error_string(verified),
                     channel);
    connection.noteServerVerified();
    connection.log(LogLevel::Standard,
                   "TLS with the server is up: %s, %s; its certificate for %s is verified",
                   SSL_get_version(channel->ssl()), SSL_get_cipher_name(channel->ssl()),
                   tls->serverName.c_str());
    return kQELError_NoErr;
}

QELError AnswerServerConnected(Connection& connection, QELProxyEvent& event)
{
    u8& gateway = event.data.serverConnected.serverIsGateway;
    const bool confirmed = connection.settings().gateway && connection.serverVerified();
    if (gateway != 0)
        connection.log(LogLevel::Debug, "server connected; its gateway claim is %s",
                       confirmed ? "confirmed by its verified certificate"
                       : connection.settings().gateway
                           ? "not confirmed: TLS with the server is not up and verified"
                           : "not confirmed: the listener is not a gateway listener");
    else
        connection.log(LogLevel::Debug, "server connected");
    if (!confirmed)
        gateway = 0;
    return kQELError_NoErr;
}

} // namespace qelhost
