// A name lookup with a deadline. getaddrinfo cannot be interrupted, so it
// runs on a thread of its own; the caller waits until the deadline (or a
// stop) and a late answer is discarded when that thread ends. Lookups still
// running are capped, so a resolver that never answers cannot pile threads
// up.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "QELtypes.h"

namespace qelhost {

enum class LookupOutcome { Found, NotFound, TimedOut, Stopped };

struct LookupResult {
    LookupOutcome outcome = LookupOutcome::NotFound;
    u32 address = 0; // the first IPv4 address, host order, when found
};

// Lookups running at once, late ones included; one more fails at once.
constexpr unsigned kMaxRunningLookups = 32;

// The first IPv4 address of `name` by `deadline`. `stopping` is asked every
// slice of the wait (may be empty).
LookupResult LookUpIPv4(const std::string& name, std::chrono::steady_clock::time_point deadline,
                        const std::function<bool()>& stopping);

} // namespace qelhost
