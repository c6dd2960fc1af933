// The connection record: sides, stop, idle and log lines.
#include "qelhost/connection.h"

#include <cstdarg>
#include <sys/socket.h>

#include "QELsdk.h"

namespace qelhost {

Connection::Connection(u64 number, ConnectionSettings settings, UniqueFd client)
    : number_(number), settings_(std::move(settings)),
      client_(std::make_unique<PlainChannel>(std::move(client)))
{
}

Connection::~Connection()
{
    closeSides();
}

std::string Connection::source() const
{
    return settings_.serviceName + " #" + std::to_string(number_);
}

void Connection::setServer(UniqueFd server)
{
    std::lock_guard lock(sidesMutex_);
    server_ = server.valid() ? std::make_unique<PlainChannel>(std::move(server)) : nullptr;
}

void Connection::setClient(UniqueFd client)
{
    std::lock_guard lock(sidesMutex_);
    client_ = client.valid() ? std::make_unique<PlainChannel>(std::move(client)) : nullptr;
}

Channel* Connection::channel(Side side)
{
    return side == Side::Client ? client_.get() : server_.get();
}

Channel* Connection::upgradeChannel(Side side, const ChannelWrap& wrap)
{
    std::lock_guard lock(sidesMutex_);
    std::unique_ptr<Channel>& slot = side == Side::Client ? client_ : server_;
    if (closed_ || slot == nullptr)
        return nullptr;
    slot = wrap(slot->takeSocket());
    return slot.get();
}

void Connection::runIdleIfDue(bool waitStarts)
{
    if (context_ == nullptr || (!waitStarts && QELGetTime() < idleNext_))
        return;
    u32 next = 0x7fffffff;
    if (const QELError err = QELProxyIdle(context_, &next))
        log(LogLevel::Debug, "idle work failed: %d", err);
    idleNext_ = next;
}

void Connection::requestStop()
{
    stopping_.store(true);
    std::lock_guard lock(sidesMutex_);
    if (closed_)
        return;
    for (Channel* side : {client_.get(), server_.get()})
        if (side != nullptr)
            ::shutdown(side->fd(), SHUT_RDWR);
}

void Connection::closeSides()
{
    std::lock_guard lock(sidesMutex_);
    closed_ = true;
    client_.reset();
    server_.reset();
}

void Connection::log(LogLevel level, const char* format, ...) const
{
    if (static_cast<u8>(level) > HostLogLevel())
        return;
    va_list args;
    va_start(args, format);
    HostLogv(level, source(), format, args);
    va_end(args);
}

u64 ConnectionNumberOf(QELProxyContextRef context)
{
    auto* connection = static_cast<const Connection*>(QELProxyPeekUserValue(context));
    return connection != nullptr ? connection->number() : 0;
}

} // namespace qelhost
