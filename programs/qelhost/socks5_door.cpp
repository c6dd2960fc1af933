// The SOCKS5 handshake: greeting, method choice, request, connect, reply.
// Every field has a fixed size or a one-byte length and is checked on its
// own.
#include "qelhost/socks5_door.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

#include "qelhost/config_values.h"
#include "qelhost/connection_run.h"
#include "qelhost/io_answers.h"
#include "qelhost/name_lookup.h"
#include "qelhost/side_wait.h"

namespace qelhost {
namespace {

constexpr u8 kVersion = 5;
constexpr u8 kNoAuthentication = 0x00;
constexpr u8 kNoAcceptableMethod = 0xFF;
constexpr u8 kConnect = 1;
constexpr u8 kIPv4 = 1;
constexpr u8 kDomainName = 3;

// Exactly `into.size()` bytes from the client, or false (closed, failed,
// stopped or past the deadline).
bool sReadExact(Connection& connection, std::span<u8> into, SteadyClock::time_point deadline)
{
    while (!into.empty()) {
        Channel* client = connection.channel(Side::Client);
        const IoResult result = client->receive(into);
        if (result.status == IoStatus::Done) {
            into = into.subspan(result.count);
            continue;
        }
        if (result.status != IoStatus::WantRead ||
            WaitOnSide(connection, Side::Client, POLLIN, deadline) != WaitOutcome::Ready)
            return false;
    }
    return true;
}

void sReply(Connection& connection, SocksReply code, u32 address = 0, u16 port = 0)
{
    const u8 reply[10] = {kVersion,
                          static_cast<u8>(code),
                          0,
                          kIPv4,
                          static_cast<u8>(address >> 24),
                          static_cast<u8>(address >> 16),
                          static_cast<u8>(address >> 8),
                          static_cast<u8>(address),
                          static_cast<u8>(port >> 8),
                          static_cast<u8>(port)};
    WriteToSide(connection, Side::Client, reply);
}

// The greeting and the method choice: whether "no authentication" was
// offered and chosen.
bool sChooseMethod(Connection& connection, SteadyClock::time_point deadline)
{
    u8 head[2];
    if (!sReadExact(connection, head, deadline))
        return false;
    u8 methods[255];
    if (head[0] != kVersion || head[1] == 0 ||
        !sReadExact(connection, {methods, head[1]}, deadline)) {
        connection.log(LogLevel::Standard, "SOCKS5: not a SOCKS5 greeting; closed");
        return false;
    }
    const bool offered = std::memchr(methods, kNoAuthentication, head[1]) != nullptr;
    const u8 choice[2] = {kVersion, offered ? kNoAuthentication : kNoAcceptableMethod};
    WriteToSide(connection, Side::Client, choice);
    if (!offered)
        connection.log(LogLevel::Standard,
                       "SOCKS5: the client offers no method without authentication; closed");
    return offered;
}

struct Request {
    std::optional<Endpoint> destination;
    SocksReply refusal = SocksReply::Failure;
    bool brokeOff = false; // the client broke off: no reply
};

// The destination's address: IPv4, or a name resolved now.
Request sReadAddress(Connection& connection, u8 type, SteadyClock::time_point deadline)
{
    Request request;
    Endpoint endpoint;
    u8 port[2];
    if (type == kIPv4) {
        u8 address[4];
        if (!sReadExact(connection, address, deadline) || !sReadExact(connection, port, deadline))
            return {std::nullopt, SocksReply::Failure, true};
        endpoint.address = u32{address[0]} << 24 | u32{address[1]} << 16 |
                           u32{address[2]} << 8 | address[3];
        endpoint.host = FormatEndpoint(endpoint.address, 0);
        endpoint.host.resize(endpoint.host.rfind(':'));
    } else {
        u8 length = 0;
        char name[255];
        if (!sReadExact(connection, {&length, 1}, deadline) ||
            !sReadExact(connection, {reinterpret_cast<u8*>(name), length}, deadline) ||
            !sReadExact(connection, port, deadline))
            return {std::nullopt, SocksReply::Failure, true};
        endpoint.host.assign(name, length);
        const bool clean = length > 0 && std::memchr(name, '\0', length) == nullptr;
        // Within the handshake's io-timeout, like its reads.
        const LookupResult found =
            clean ? LookUpIPv4(endpoint.host, deadline,
                               [&connection] { return connection.stopping(); })
                  : LookupResult{};
        if (found.outcome == LookupOutcome::Stopped)
            return {std::nullopt, SocksReply::Failure, true};
        if (found.outcome != LookupOutcome::Found) {
            connection.log(LogLevel::Standard,
                           found.outcome == LookupOutcome::TimedOut
                               ? "SOCKS5: no answer for '%s' within io-timeout"
                               : "SOCKS5: '%s' has no IPv4 address",
                           EscapeControlBytes(endpoint.host).c_str());
            return {std::nullopt, SocksReply::HostUnreachable, false};
        }
        endpoint.address = found.address;
    }
    endpoint.port = static_cast<u16>(port[0] << 8 | port[1]);
    request.destination = endpoint;
    return request;
}

Request sReadRequest(Connection& connection, SteadyClock::time_point deadline)
{
    u8 head[4]; // version, command, reserved, address type
    if (!sReadExact(connection, head, deadline))
        return {std::nullopt, SocksReply::Failure, true};
    if (head[0] != kVersion)
        return {std::nullopt, SocksReply::Failure, false};
    if (head[1] != kConnect) {
        connection.log(LogLevel::Standard, "SOCKS5: command %u is not supported", head[1]);
        return {std::nullopt, SocksReply::CommandNotSupported, false};
    }
    if (head[3] != kIPv4 && head[3] != kDomainName) {
        connection.log(LogLevel::Standard, "SOCKS5: address type %u is not supported", head[3]);
        return {std::nullopt, SocksReply::AddressTypeNotSupported, false};
    }
    return sReadAddress(connection, head[3], deadline);
}

SocksReply sConnectReply(int error)
{
    switch (error) {
    case ECONNREFUSED: return SocksReply::Refused;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ETIMEDOUT: return SocksReply::HostUnreachable;
    default: return SocksReply::Failure;
    }
}

// The local address of a connected socket, for the success reply.
std::pair<u32, u16> sBoundAddress(int fd)
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return {0, 0};
    return {ntohl(local.sin_addr.s_addr), ntohs(local.sin_port)};
}

} // namespace

std::optional<Endpoint> OpenSocksDoor(Connection& connection)
{
    const auto deadline = SteadyClock::now() + connection.settings().ioTimeout;
    if (!sChooseMethod(connection, deadline))
        return std::nullopt;
    Request request = sReadRequest(connection, deadline);
    if (!request.destination) {
        if (request.brokeOff)
            connection.log(LogLevel::Standard, "SOCKS5: the client broke off the handshake");
        else
            sReply(connection, request.refusal);
        return std::nullopt;
    }
    const Endpoint& destination = *request.destination;
    const std::string where = EscapeControlBytes(destination.host) + " (" +
                              FormatEndpoint(destination.address, destination.port) + ")";
    UniqueFd server;
    if (const int error = ConnectWithin(connection, destination.address, destination.port, server)) {
        connection.log(LogLevel::Standard, "SOCKS5: cannot connect to %s: %s", where.c_str(),
                       std::strerror(error));
        sReply(connection, sConnectReply(error));
        return std::nullopt;
    }
    const auto [address, port] = sBoundAddress(server.get());
    connection.setServer(std::move(server));
    sReply(connection, SocksReply::Succeeded, address, port);
    connection.log(LogLevel::Standard, "SOCKS5: connected to %s", where.c_str());
    return destination;
}

} // namespace qelhost
