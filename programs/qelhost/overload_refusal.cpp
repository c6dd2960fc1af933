// The refusal lines of an overloaded host and the SOCKS5 refusal exchange.
#include "qelhost/overload_refusal.h"

#include <algorithm>
#include <sys/socket.h>
#include <unistd.h>

namespace qelhost {
namespace {

constexpr u8 kVersion = 5;

void sSend(int fd, const void* bytes, size_t length)
{
    // A fresh socket's send buffer takes a short line whole; a client that
    // already went away only loses its refusal.
    (void)::send(fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// The length of a whole SOCKS5 request at the start of `bytes`, or 0 while
// more is needed (the reply does not depend on what it asks).
size_t sRequestLength(const u8* bytes, size_t length)
{
    if (length < 5)
        return 0;
    size_t need = 0;
    switch (bytes[3]) {
    case 1: need = 4 + 4 + 2; break;
    case 3: need = 4 + 1 + size_t{bytes[4]} + 2; break;
    case 4: need = 4 + 16 + 2; break;
    default: return length; // not a request we read further
    }
    return length >= need ? need : 0;
}

} // namespace

std::string_view OverloadLine(Service service)
{
    switch (service) {
    case Service::SMTP: return "421 4.3.2 Too many connections, try again later\r\n";
    case Service::POP3: return "-ERR [SYS/TEMP] Too many connections\r\n";
    case Service::IMAP: return "* BYE Too many connections\r\n";
    case Service::Debug:
    case Service::OSCAR: break;
    }
    return {};
}

void SendOverloadLine(int fd, Service service)
{
    const std::string_view line = OverloadLine(service);
    if (!line.empty())
        sSend(fd, line.data(), line.size());
}

bool SocksRefusals::add(UniqueFd fd)
{
    if (pending_.size() >= kMaxPending)
        return false;
    Pending& pending = pending_.emplace_back();
    pending.fd = std::move(fd);
    pending.deadline = std::chrono::steady_clock::now() + budget_;
    return true;
}

void SocksRefusals::addPollEntries(std::vector<pollfd>& entries) const
{
    for (const Pending& pending : pending_)
        entries.push_back({pending.fd.get(), POLLIN, 0});
}

void SocksRefusals::step(Pending& pending)
{
    const ssize_t got = ::recv(pending.fd.get(), pending.bytes + pending.length,
                               sizeof pending.bytes - pending.length, MSG_DONTWAIT);
    if (got <= 0) {
        pending.done = got == 0; // closed; a failed read waits for its budget
        return;
    }
    pending.length += static_cast<size_t>(got);
    if (!pending.methodSent) {
        // VER NMETHODS METHODS: no authentication, whatever was offered.
        if (pending.length < 2 || pending.length < 2 + size_t{pending.bytes[1]})
            return;
        const size_t greeting = 2 + size_t{pending.bytes[1]};
        const u8 choice[2] = {kVersion, 0x00};
        sSend(pending.fd.get(), choice, sizeof choice);
        pending.methodSent = true;
        pending.length -= greeting;
        std::copy(pending.bytes + greeting, pending.bytes + greeting + pending.length,
                  pending.bytes);
    }
    if (pending.length == sizeof pending.bytes || sRequestLength(pending.bytes, pending.length)) {
        const u8 failure[10] = {kVersion, 0x01, 0, 1, 0, 0, 0, 0, 0, 0};
        sSend(pending.fd.get(), failure, sizeof failure);
        pending.done = true;
    }
}

void SocksRefusals::serve(const pollfd* entries, size_t count)
{
    size_t at = 0;
    for (Pending& pending : pending_) {
        if (at < count && entries[at].revents != 0)
            step(pending);
        ++at;
    }
    const auto now = std::chrono::steady_clock::now();
    pending_.remove_if([&](const Pending& pending) { return pending.done || now >= pending.deadline; });
}

} // namespace qelhost
