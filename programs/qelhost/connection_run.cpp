// A connection from accept to close, on its own thread.
#include "qelhost/connection_run.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

#include "qelhost/config_values.h"
#include "qelhost/event_handler.h"
#include "qelhost/imap_proxy_choice.h"
#include "qelhost/io_answers.h"
#include "qelhost/sdk_handles.h"
#include "qelhost/side_wait.h"
#include "qelhost/socks5_door.h"
#include "qelhost/stream_relay.h"

namespace qelhost {
namespace {

// Waits for a non-blocking connect; 0 or the errno of the failure.
int sFinishConnect(Connection& connection, int fd)
{
    const auto deadline = SteadyClock::now() + connection.settings().ioTimeout;
    switch (WaitOnSocket(connection, fd, POLLOUT, deadline)) {
    case WaitOutcome::Stopped: return ECANCELED;
    case WaitOutcome::TimedOut: return ETIMEDOUT;
    case WaitOutcome::Ready: break;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    return error;
}

QELError sCheck(QELError err, const char* option)
{
    if (err != kQELError_NoErr)
        HostLogf(LogLevel::Critical, "qelhost", "cannot set the %s option: %s", option,
                 DescribeCode(err).c_str());
    return err;
}

void sReportEnd(Connection& connection, Service service, QELError err)
{
    if (err == kQELError_NoErr || IsNetworkError(err))
        connection.log(LogLevel::Debug, "connection ended (%d)", err);
    else if (err == kQELError_NotAvailable && service == Service::Debug)
        connection.log(LogLevel::Standard,
                       "the Debug service needs the journal library (libQELdyndebug.so), which "
                       "is not loaded (%d)",
                       err);
    else
        connection.log(LogLevel::Standard, "connection ended with error %s",
                       DescribeCode(err).c_str());
}

// The client's IPv4 address in host order, 0 when it has none.
u32 sClientAddress(Connection& connection)
{
    Channel* client = connection.channel(Side::Client);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (client == nullptr ||
        ::getpeername(client->fd(), reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET)
        return 0;
    return ntohl(peer.sin_addr.s_addr);
}

QELError sApplySMTPOptions(Connection& connection, QELProxyContextRef context,
                           const ListenerConfig& listener)
{
    QELError err = sCheck(QELProxySMTPSetClientIPOption(context, sClientAddress(connection)),
                          "client address");
    if (err == kQELError_NoErr && listener.smtpAuth)
        err = sCheck(QELProxySMTPSetAuthOption(context, *listener.smtpAuth), "auth");
    if (err == kQELError_NoErr && listener.keepAlive)
        err = sCheck(QELProxySMTPSetKeepAlivePacketFrequency(context, *listener.keepAlive),
                     "keep-alive");
    if (err == kQELError_NoErr && listener.maxTransfers)
        err = sCheck(QELProxySMTPSetMaximumMessageTransfers(context, *listener.maxTransfers),
                     "max-transfers");
    if (err == kQELError_NoErr && listener.proxyDirection)
        err = sCheck(QELProxySMTPSetProxyDirection(context, *listener.proxyDirection),
                     "proxy-direction");
    return err;
}

// The OSCAR routine's result when it passed the first bytes of a stream it
// does not know on and stopped.
constexpr QELError kUnrecognisedStream = 2;

// The row of an OSCAR door's destination: a server port runs the server
// row, any other destination is a peer (a direct connection).
u16 sOSCARRow(const ListenerConfig& listener, const Endpoint& destination)
{
    for (const u16 port : listener.oscarServerPorts)
        if (port == destination.port)
            return kQELProxyService_OSCAR;
    return kQELProxyService_OSCARDC;
}

void sRelayUnrecognised(Connection& connection)
{
    connection.log(LogLevel::Standard,
                   "the proxy does not know this stream: relaying the rest unchanged");
    const RelayCounts counts = RelayUnchanged(connection);
    connection.log(LogLevel::Standard, "relay ended: %llu bytes to the server, %llu to the client",
                   static_cast<unsigned long long>(counts.toServer),
                   static_cast<unsigned long long>(counts.toClient));
}

} // namespace

int ConnectWithin(Connection& connection, u32 address, u16 port, UniqueFd& out)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(address);
    peer.sin_port = htons(port);
    int error = fd.valid() ? 0 : errno;
    if (fd.valid() && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0)
        error = errno == EINPROGRESS ? sFinishConnect(connection, fd.get()) : errno;
    if (error == 0)
        out = std::move(fd);
    return error;
}

UniqueFd ConnectToServer(Connection& connection, const Endpoint& server)
{
    UniqueFd fd;
    const int error = ConnectWithin(connection, server.address, server.port, fd);
    if (error == 0)
        return fd;
    connection.log(LogLevel::Standard,
                   "cannot connect to the server %s (%s): %s; the client gets the service's "
                   "not-available reply",
                   server.host.c_str(), FormatEndpoint(server.address, server.port).c_str(),
                   std::strerror(error));
    return UniqueFd();
}

QELError ApplyMailOptions(QELProxyContextRef context, const ListenerConfig& listener)
{
    QELError err = sCheck(
        QELProxyMailSetTLSWithServerOption(context, static_cast<u8>(listener.tlsServer)),
        "TLS with server");
    if (err == kQELError_NoErr)
        err = sCheck(QELProxyMailSetTLSWithClientOption(context, static_cast<u8>(listener.tlsClient)),
                     "TLS with client");
    if (err == kQELError_NoErr && listener.server)
        err = sCheck(QELProxyMailSetServerIdentityOption(context, listener.server->address,
                                                         listener.server->port),
                     "server identity");
    if (err == kQELError_NoErr && listener.hostName)
        err = sCheck(QELProxyMailSetHostNameOption(context, listener.hostName->c_str()),
                     "host name");
    if (err == kQELError_NoErr && listener.maxMessageSize)
        err = sCheck(QELProxyMailSetMaxMessageSizeOption(context, *listener.maxMessageSize),
                     "maximum message size");
    return err;
}

namespace {

// Connects the server side and names the service row to run; 0 when the
// connection ends here (a refused door, a stop).
u16 sPrepareSides(Connection& connection, const ListenerConfig& listener)
{
    u16 service = ListenerServiceRow(listener);
    if (listener.isMail() && listener.server)
        connection.setServer(ConnectToServer(connection, *listener.server));
    if (listener.service == Service::OSCAR) {
        const auto destination = OpenSocksDoor(connection);
        service = destination ? sOSCARRow(listener, *destination) : 0;
    }
    return connection.stopping() ? 0 : service;
}

} // namespace

namespace {

// Makes the context of `service`, sets the listener's options (none for a
// peer connection), filters the stream, frees the context and closes both
// sides. An OSCAR stream the proxy does not know is relayed unchanged.
void sRunContext(Connection& connection, u16 service, const ListenerConfig* listener,
                 const RunEnvironment& environment)
{
    QELProxyContextRef context = nullptr;
    QELError err =
        QELProxyNewContext(environment.sdk, service, &HandleProxyEvent, &connection, &context);
    if (err != kQELError_NoErr) {
        connection.log(LogLevel::Critical, "no context for service %u: %s", unsigned{service},
                       DescribeCode(err).c_str());
        connection.closeSides();
        return;
    }
    connection.setContext(context);
    QELProxySetLogLevel(context, environment.logLevel);
    const bool mail = listener != nullptr && listener->isMail();
    if (mail)
        err = ApplyMailOptions(context, *listener);
    if (err == kQELError_NoErr && mail && listener->service == Service::SMTP)
        err = sApplySMTPOptions(connection, context, *listener);
    if (err == kQELError_NoErr)
        err = QELProxyFilterStream(context);
    const bool oscar = service == kQELProxyService_OSCAR || service == kQELProxyService_OSCARDC;
    const bool relay = oscar && err == kUnrecognisedStream;
    if (!relay)
        sReportEnd(connection, listener != nullptr ? listener->service : Service::OSCAR, err);
    QELProxyFreeContext(context);
    connection.setContext(nullptr);
    connection.log(LogLevel::Debug, "context of service %u freed", unsigned{service});
    if (relay)
        sRelayUnrecognised(connection);
    connection.closeSides();
}

} // namespace

void RunConnection(Connection& connection, const ListenerConfig& listener,
                   const RunEnvironment& environment)
{
    const u16 service = sPrepareSides(connection, listener);
    if (service == 0) {
        connection.closeSides();
        return;
    }
    sRunContext(connection, service, &listener, environment);
}

void RunPeerConnection(Connection& connection, const RunEnvironment& environment)
{
    sRunContext(connection, kQELProxyService_OSCARDC, nullptr, environment);
}

} // namespace qelhost
