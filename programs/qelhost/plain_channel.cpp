// Plain TCP: non-blocking receive and send. Sends never raise SIGPIPE.
#include "qelhost/channel.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace qelhost {
namespace {

IoResult sResult(ssize_t moved, IoStatus wouldBlock)
{
    if (moved > 0)
        return {IoStatus::Done, static_cast<size_t>(moved), 0};
    if (moved == 0)
        return {IoStatus::Closed, 0, 0};
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return {wouldBlock, 0, 0};
    return {IoStatus::Failed, 0, errno};
}

} // namespace

std::string Channel::describeFailure(const IoResult& result) const
{
    return std::strerror(result.osError);
}

IoResult PlainChannel::receive(std::span<u8> into)
{
    ssize_t got;
    do
        got = ::recv(fd(), into.data(), into.size(), MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    return sResult(got, IoStatus::WantRead);
}

IoResult PlainChannel::send(std::span<const u8> bytes)
{
    ssize_t sent;
    do
        sent = ::send(fd(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent == 0)
        return {IoStatus::WantWrite, 0, 0};
    return sResult(sent, IoStatus::WantWrite);
}

} // namespace qelhost
