// Loopback sockets and bounded reads for the tests.
#include "integration/kit/loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <poll.h>
#include <random>
#include <sys/socket.h>

namespace qelkit {
namespace {

sockaddr_in sLoopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

int sLeftMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

UniqueFd ListenOn(int port, int* chosen)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = sLoopback(port);
    socklen_t length = sizeof address;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 16) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return UniqueFd();
    if (chosen != nullptr)
        *chosen = ntohs(address.sin_port);
    return fd;
}

int FreePort()
{
    int port = 0;
    ListenOn(0, &port);
    return port;
}

UniqueFd AcceptWithin(int listener, std::chrono::milliseconds limit)
{
    pollfd entry{listener, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(limit.count())) <= 0)
        return UniqueFd();
    return UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
}

SocketPair ConnectedPair()
{
    int port = 0;
    UniqueFd listener = ListenOn(0, &port);
    SocketPair pair;
    pair.far = ConnectTo(port);
    pair.near = AcceptWithin(listener.get(), 5000ms);
    return pair;
}

UniqueFd ConnectTo(int port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = sLoopback(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return UniqueFd();
    return fd;
}

UniqueFd ConnectTo(const std::string& address, int port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in where = sLoopback(port);
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1 ||
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0)
        return UniqueFd();
    return fd;
}

std::string OwnLoopbackAddress(int port)
{
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> part(1, 254);
    for (int attempt = 0; attempt < 50; ++attempt) {
        const std::string address = "127." + std::to_string(part(random)) + "." +
                                    std::to_string(part(random)) + "." +
                                    std::to_string(part(random));
        UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in where = sLoopback(port);
        inet_pton(AF_INET, address.c_str(), &where.sin_addr);
        if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) == 0)
            return address;
    }
    return {};
}

bool SendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

std::string ReceiveUntil(int fd, std::string_view marker, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string received;
    // A search resumes where a marker reaching into the new bytes could
    // start, so waiting through megabytes stays linear.
    size_t searched = 0;
    while (received.find(marker, searched) == std::string::npos) {
        searched = received.size() >= marker.size() ? received.size() - marker.size() + 1 : 0;
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, sLeftMs(deadline)) <= 0)
            break;
        char chunk[4096];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            break;
        received.append(chunk, static_cast<size_t>(got));
    }
    return received;
}

bool ClosedWithin(int fd, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, sLeftMs(deadline)) <= 0)
            return false;
        char chunk[4096];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got == 0 || (got < 0 && errno == ECONNRESET))
            return true;
        if (got < 0)
            return false;
    }
}

} // namespace qelkit
