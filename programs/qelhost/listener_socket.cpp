// bind() and listen() for one listener.
#include "qelhost/listener_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

#include "qelhost/config_values.h"

namespace qelhost {

UniqueFd ListenOnAddress(u32 address, u16 port, int& error)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    local.sin_port = htons(port);
    const int on = 1;
    if (fd.valid() && setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        ::listen(fd.get(), SOMAXCONN) == 0)
        return fd;
    error = errno;
    return UniqueFd();
}

u16 LocalPort(int fd)
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

UniqueFd BindListener(const ListenerConfig& listener, std::string& error)
{
    int reason = 0;
    UniqueFd fd = ListenOnAddress(listener.listen.address, listener.listen.port, reason);
    if (!fd.valid())
        error = "listener " + listener.name + ": cannot listen on " +
                FormatEndpoint(listener.listen.address, listener.listen.port) + ": " +
                std::strerror(reason);
    return fd;
}

} // namespace qelhost
