// qelhost's log: one line per entry on stderr (or a sink a test installs):
// UTC time, level, where it comes from ("qelhost", "proxy" for the library's
// entries without a connection, "SERVICE #N" for connection N), then the
// text with control bytes escaped. The library's logging handler writes
// through it.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

#include "QELproxy.h"

namespace qelhost {

enum class LogLevel : u8 { Critical = 1, Standard = 2, Debug = 3, Data = 4 };

using LogSink = std::function<void(std::string_view line)>;

// Entries above `level` are dropped (0 drops all).
void SetHostLogLevel(u8 level);
u8 HostLogLevel();
// A null sink writes to stderr.
void SetHostLogSink(LogSink sink);

void HostLog(LogLevel level, std::string_view source, std::string_view text);
void HostLogf(LogLevel level, std::string_view source, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void HostLogv(LogLevel level, std::string_view source, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// The library's logging handler (event 50).
QELError LibraryLogHandler(QELProxyEvent* event, void* user);

// The text with bytes below 0x20 and 0x7F written as \xNN.
std::string EscapeControlBytes(std::string_view text);

// Connection number of a context qelhost made (0 when it has none); defined
// with the connection record.
u64 ConnectionNumberOf(QELProxyContextRef context);

} // namespace qelhost
