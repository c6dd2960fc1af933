// SO_PEERCRED on a connected Unix socket.
#include "platform/engine/peer_credentials.h"

#include <sys/socket.h>
#include <unistd.h>

namespace platform {

std::optional<uid_t> peerUserId(int socket)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

bool peerIsSameUser(int socket)
{
    const auto uid = peerUserId(socket);
    return uid && *uid == ::getuid();
}

} // namespace platform
