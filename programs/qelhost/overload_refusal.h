// What a connection beyond max-connections hears before it is closed,
// written by the accept loop without a proxy context: the protocol's own
// temporary refusal, so a mail client reports "try again later" rather than a
// network error. The OSCAR door's refusal is a SOCKS5 reply, which comes only
// after the client's greeting and request: those connections wait, a few at
// a time and briefly, in a set the accept loop polls.
#pragma once

#include <chrono>
#include <list>
#include <poll.h>
#include <string_view>
#include <vector>

#include "qelhost/host_config.h"
#include "qelhost/unique_fd.h"

namespace qelhost {

// The refusal line of a mail service; empty for OSCAR and the debug console
// (which is closed without a word, as before).
std::string_view OverloadLine(Service service);

// Writes the refusal line on a fresh (non-blocking) socket; the caller
// closes it.
void SendOverloadLine(int fd, Service service);

// Refused OSCAR door connections on their way through the SOCKS5 exchange:
// method "no authentication", then general failure (0x01) to the request.
class SocksRefusals {
public:
    static constexpr size_t kMaxPending = 16;

    explicit SocksRefusals(std::chrono::milliseconds budget) : budget_(budget) {}

    // Takes a refused connection over; one beyond kMaxPending is closed at
    // once. False when it was closed.
    bool add(UniqueFd fd);
    bool empty() const { return pending_.empty(); }
    // Appends one entry per pending connection, in their order.
    void addPollEntries(std::vector<pollfd>& entries) const;
    // Serves the entries addPollEntries added (same order), then closes
    // what is done or past its budget.
    void serve(const pollfd* entries, size_t count);

private:
    struct Pending {
        UniqueFd fd;
        std::chrono::steady_clock::time_point deadline;
        bool methodSent = false;
        u8 bytes[300];
        size_t length = 0;
        bool done = false;
    };
    void step(Pending& pending);

    std::chrono::milliseconds budget_;
    std::list<Pending> pending_;
};

} // namespace qelhost
