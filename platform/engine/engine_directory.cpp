// Lookup and registration of engine services over Unix sockets in the
// user's own folder.
#include "platform/engine/engine_directory.h"

#include "platform/engine/peer_credentials.h"
#include "platform/engine/runtime_folder.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {

sockaddr_un socketAddress(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // engineSocketPath() keeps the path shorter than sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

UniqueFd newSocket()
{
    return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

// Connects without waiting: a server whose queue is full counts as absent.
UniqueFd connectTo(const std::string& path)
{
    UniqueFd fd = newSocket();
    if (!fd)
        return fd;
    const sockaddr_un address = socketAddress(path);
    int result;
    do {
        result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        fd.reset();
    return fd;
}

enum class Existing { none, staleOwnSocket, refused };

// What lies at the path: nothing, a socket of this user that no server
// answers on, or anything else (which the registration must not touch).
Existing existingAt(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? Existing::none : Existing::refused;
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
        return Existing::refused;
    UniqueFd probe = newSocket();
    if (!probe)
        return Existing::refused;
    const sockaddr_un address = socketAddress(path);
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        errno != ECONNREFUSED)
        return Existing::refused;
    return Existing::staleOwnSocket;
}

} // namespace

std::optional<EngineProxy> EngineDirectory::lookup(std::string_view registeredName)
{
    const auto path = engineSocketPath(registeredName);
    if (!path)
        return std::nullopt;
    UniqueFd connection = connectTo(*path);
    // The server's credentials, recorded by the kernel when it listened.
    if (!connection || !peerIsSameUser(connection.get()))
        return std::nullopt;
    return EngineProxy(std::move(connection));
}

std::optional<EngineServer> EngineDirectory::registerServer(std::string_view registeredName)
{
    const auto path = engineSocketPath(registeredName);
    if (!path)
        return std::nullopt;
    switch (existingAt(*path)) {
    case Existing::none: break;
    case Existing::staleOwnSocket:
        if (::unlink(path->c_str()) != 0)
            return std::nullopt;
        break;
    case Existing::refused: return std::nullopt;
    }
    UniqueFd listener = newSocket();
    if (!listener)
        return std::nullopt;
    const sockaddr_un address = socketAddress(*path);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::nullopt;
    struct stat info {};
    if (::lstat(path->c_str(), &info) != 0)
        return std::nullopt;
    EngineServer server(std::move(listener), *path, info.st_dev, info.st_ino);
    if (::listen(server.descriptor(), 64) != 0)
        return std::nullopt;
    return server;
}

} // namespace platform
