// Formatted sends of the mail layer: printf-style formats with the buffer
// conversions %b and %#b, each taking a (pointer, u32 length) pair whose
// bytes are sent raw (no escaping, no hexadecimal on the wire).
#pragma once

#include <cstdarg>

#include "QELproxy.h"

struct QELProxyMailContext;

// Formats and sends as one block through the direction's buffer; the Flush
// forms flush afterwards. A format that is exactly "%b" sends its bytes with
// a flush, also in the NoFlush forms. -11980 for a format the formatter
// refuses (nothing is sent), -11999 without memory, -12000 for a null
// context or format; otherwise the send's result.
QELError QELProxyMailSendFormattedNoFlush(QELProxyMailContext* mail, u8 direction,
                                          const char* format, ...);
QELError QELProxyMailSendFormattedFlush(QELProxyMailContext* mail, u8 direction,
                                        const char* format, ...);
QELError QELProxyMailSendFormattedvNoFlush(QELProxyMailContext* mail, u8 direction,
                                           const char* format, va_list args);
QELError QELProxyMailSendFormattedvFlush(QELProxyMailContext* mail, u8 direction,
                                         const char* format, va_list args);
