// The IM log event (0x205) through which the whole IM layer reports to the
// host: a category, a code and the entry's arguments; the texts live in the
// host. The header's table (include/QELproxy.h) gives each code's category and
// argument types.
#pragma once

#include "QELproxy.h"

struct QELProxyContext;

// Codes raised by the IMSP layer (the other layers name theirs).
enum : u32 {
    kQELProxyIMLog_PeerKeyRefused = 48 // category 1: peer name, peer key-ID text
};

// Raises the event through the context's handler with the arguments as a
// va_list* and returns the handler's answer; 0 for a context without one.
QELError qelProxyIMLog(QELProxyContext* context, u32 category, u32 code, ...);
