// bind() and listen() for one listener.
#include "qelhost/listener_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

#include "qelhost/config_values.h"

namespace qelhost {

UniqueFd BindListener(const ListenerConfig& listener, std::string& error)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(listener.listen.address);
    address.sin_port = htons(listener.listen.port);
    const int on = 1;
    if (fd.valid() && setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd.get(), SOMAXCONN) == 0)
        return fd;
    error = "listener " + listener.name + ": cannot listen on " +
            FormatEndpoint(listener.listen.address, listener.listen.port) + ": " +
            std::strerror(errno);
    return UniqueFd();
}

} // namespace qelhost
