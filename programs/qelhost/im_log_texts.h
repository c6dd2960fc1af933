// qelhost's texts for the IM log entries (event 0x205): the library sends a
// code and its arguments, the host owns the words.
#pragma once

#include <cstdarg>
#include <string>

#include "QELtypes.h"

namespace qelhost {

// The entry's text, its arguments read from `args` (during the event call
// only) in the order and with the types the public header documents for
// `code`. An unknown code reads no argument.
std::string FormatIMLogEntry(u32 code, va_list* args);

} // namespace qelhost
