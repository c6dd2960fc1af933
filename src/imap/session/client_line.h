// Small readings of one client command line (CRLF included) that the
// command reader needs when it refuses a line: whether the line announces a
// non-synchronising literal, whether it may hold a credential, and its
// command word for the log.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/text/traffic_guard.h"

namespace QELProxy {

enum class LiteralTail {
    None,    // no "{n+}" header ends the line
    Count,   // one does, with a count that fits in 32 bits
    Refused, // one does, with a count past 32 bits
};

// Looks only at the line's end: "{" digits "+}" CRLF.
LiteralTail NonSynchronizingLiteralAtEnd(std::string_view line, uint32_t& count) noexcept;

// True when a log line must not quote `line`: the connection's classifier,
// judging it afresh as a line from the client on a copy of `guard`,
// withholds any of it (LOGIN, AUTHENTICATE, a word it cannot read) or a SASL
// exchange is open.
bool LineMayHoldCredential(const QELTrafficGuard& guard, std::string_view line);

// The first word after the tag (runs of blanks and tabs skipped): up to 16
// letters, else empty.
std::string_view CommandWordOf(std::string_view line) noexcept;

} // namespace QELProxy
