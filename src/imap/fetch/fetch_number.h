// Decimal numbers of FETCH text: digits only, no sign, no blanks, and never a
// value past 32 bits (a larger number would otherwise wrap into another
// message, part or size).
#pragma once

#include <cstddef>

#include "QELproxy.h"

namespace QELProxy {

// The number at the start of a counted range: its value and, in *consumed,
// the count of digits used. *consumed is 0 when no digit starts the range or
// when the digits' value is above 4294967295.
u32 ParseUInt32Prefix(const unsigned char* bytes, size_t length, size_t* consumed) noexcept;

} // namespace QELProxy
