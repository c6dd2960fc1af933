// The server side of an engine service: accepting clients of the same user,
// reading requests, writing replies.
#include "platform/engine/engine_server.h"

#include "platform/engine/frame_channel.h"
#include "platform/engine/peer_credentials.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

EngineServer::EngineServer(UniqueFd listener, std::string path, dev_t device, ino_t inode)
    : listener_(std::move(listener)), path_(std::move(path)), device_(device), inode_(inode)
{
}

EngineServer::EngineServer(EngineServer&& other) noexcept
    : listener_(std::move(other.listener_)), path_(std::move(other.path_)),
      device_(other.device_), inode_(other.inode_)
{
    other.path_.clear();
}

EngineServer& EngineServer::operator=(EngineServer&& other) noexcept
{
    if (this != &other) {
        removeSocket();
        listener_ = std::move(other.listener_);
        path_ = std::exchange(other.path_, {});
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

EngineServer::~EngineServer()
{
    removeSocket();
}

void EngineServer::removeSocket()
{
    if (path_.empty())
        return;
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == device_ &&
        info.st_ino == inode_)
        ::unlink(path_.c_str());
    path_.clear();
}

std::optional<UniqueFd> EngineServer::accept()
{
    UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client || !peerIsSameUser(client.get()))
        return std::nullopt;
    return client;
}

std::optional<EngineRequest> receiveRequest(int connection, int cancelFd)
{
    try {
        return decodeRequest(receiveFrame(connection, Deadline(), cancelFd));
    } catch (const EngineError&) {
        return std::nullopt;
    }
}

bool sendReply(int connection, const EngineReply& reply, int cancelFd)
{
    const auto body = encodeReply(reply);
    if (!body)
        return false;
    try {
        sendFrame(connection, *body, Deadline(), cancelFd);
        return true;
    } catch (const EngineError&) {
        return false;
    }
}

} // namespace platform
