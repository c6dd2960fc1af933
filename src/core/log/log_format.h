// printf-style formatting with the two buffer conversions of log entries:
//   %b   a (pointer, u32 length) byte buffer, unprintable bytes escaped
//   %#b  the same buffer as grouped upper-case hexadecimal
// The format is parsed here, one conversion at a time, and every standard
// conversion is handed to the C library alone with its own argument, so a
// buffer conversion never reaches the C library's printf and no conversion
// can make a later one read the wrong arguments.
//
// Supported: flags "-+ 0#", width and precision (digits or "*"), the length
// modifiers l, ll, j, z, t, the conversions d i o u x X D O U c s p
// e E f F g G a A, %% and the buffer conversions. Refused (the whole format
// fails with -11980): h, hh, q, L, %n, positional arguments and anything else.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "QELtypes.h"

// Receives the pieces of a formatted text in order.
class QELFormatSink {
public:
    virtual ~QELFormatSink() = default;
    // Formatted text between buffer conversions.
    virtual QELError Text(std::string_view text) = 0;
    // A buffer conversion's bytes; `grouped` for %#b.
    virtual QELError Buffer(const u8* bytes, u32 length, bool grouped) = 0;
};

// Walks `format`, taking arguments from `args`, and hands the pieces to the
// sink. 0, -11980 for an unsupported format (nothing further is consumed),
// -11999 without memory, or the sink's first failure.
QELError QELFormatWalk(const char* format, va_list* args, QELFormatSink& sink);

// Formats into `out` (appending) with %b and %#b rendered as in log entries.
QELError QELFormatLogText(std::string& out, const char* format, va_list* args);

// Advances `args` past every argument that the conversions of `format`
// consume (a buffer conversion consumes its pointer and length). 0, or -11980
// for a format this formatter refuses.
QELError QELProxySkipFormattedArgs(const char* format, va_list* args);

// Renderings of the buffer conversions, appended to `out`.
void QELRenderEscapedBuffer(std::string& out, const u8* bytes, u32 length);
void QELRenderGroupedHex(std::string& out, const u8* bytes, u32 length);
