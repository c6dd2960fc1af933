// The two readings of a matched range that the IMAP4b proxy uses everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "QELproxy.h"

namespace QELProxy {

// The matched bytes; empty for an unset match.
std::string_view AsStringView(const QELProxyMailMatch& match) noexcept;
std::string AsString(const QELProxyMailMatch& match);

// The matched digits as a number (leading white space skipped, conversion
// stops at the first non-digit); 0 for an unset match. An IMAP number above
// 4294967295 is refused with QELMatchNotFoundException, never saturated.
uint32_t AsUInt32(const QELProxyMailMatch& match);

// The same rule over plain bytes: false for no digits or a value past 32 bits.
bool ParseIMAPNumber(std::string_view text, uint32_t& value) noexcept;

} // namespace QELProxy
