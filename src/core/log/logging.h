// Log entries of the library. Every entry goes, as a log event, to the one
// process-wide logging handler the host installed, when the entry's level is
// at or below the effective level of its context (see core/log/log_levels.h).
//
// Formats are printf-style with the buffer conversions %b and %#b, each
// taking a (const void* pointer, u32 length) pair; see core/log/log_format.h for
// what a format may hold. An entry that cannot be built is delivered as the
// text "ERROR OCCURRED WHILE ATTEMPTING TO LOG!!!". Logging never fails its
// caller. The log functions carry no printf format attribute on purpose: the
// compiler's checker does not know %b.
//
// Credentials never go into a format in the clear: log their length, or use
// _qelProxyLogDebugDataRedacted for traffic that holds a secret.
#pragma once

#include <cstdarg>

#include "QELproxy.h"
#include "core/text/traffic_guard.h"

struct QELProxyContext;

// Delivered instead of an entry whose building failed.
extern const char kLoggingError[];
constexpr u32 kLoggingErrorLength = 41;

// "none", "critical", "standard", "debug", "debug and data"; "unknown" above 4.
const char* QELProxyLogLevelName(u8 level);

// Plain entries; the context may be null.
void _qelProxyLogCritical(QELProxyContext* context, const char* format, ...);
void _qelProxyLogStandard(QELProxyContext* context, const char* format, ...);
void _qelProxyLogDebug(QELProxyContext* context, const char* format, ...);
void _qelProxyLogDebugData(QELProxyContext* context, const char* format, ...); // traffic dumps
void _qelProxyLogCriticalv(QELProxyContext* context, const char* format, va_list args);
void _qelProxyLogStandardv(QELProxyContext* context, const char* format, va_list args);
void _qelProxyLogDebugv(QELProxyContext* context, const char* format, va_list args);
void _qelProxyLogDebugDatav(QELProxyContext* context, const char* format, va_list args);

// Critical entries followed by " error=<code> (<the code's text>)". The If
// forms log nothing for 0.
void _qelProxyLogCriticalQELError(QELProxyContext* context, QELError err, const char* format, ...);
void _qelProxyLogCriticalIfQELError(QELProxyContext* context, QELError err, const char* format,
                                    ...);
void _qelProxyLogCriticalQELErrorv(QELProxyContext* context, QELError err, const char* format,
                                   va_list args);
void _qelProxyLogCriticalIfQELErrorv(QELProxyContext* context, QELError err, const char* format,
                                     va_list args);

// "failed to allocate <bytes> bytes of memory while <activity>".
void _qelProxyLogCriticalAllocFailure(QELProxyContext* context, const char* activity, u32 bytes);

// A level-4 traffic dump "<label><bytes>" in which the `secretLength` bytes
// at `secretOffset` (a password, a SASL response, a cookie) are replaced by
// "<N bytes withheld>". The span is clipped to the buffer; a length of 0
// withholds nothing.
void _qelProxyLogDebugDataRedacted(QELProxyContext* context, const char* label, const u8* bytes,
                                   u32 length, u32 secretOffset, u32 secretLength);
// The same with any number of spans (offsets into the bytes, ascending): each
// is written "<N bytes withheld>"; spans are clipped to the buffer and an
// overlap with an earlier span is not withheld twice.
void _qelProxyLogDebugDataWithheld(QELProxyContext* context, const char* label, const u8* bytes,
                                   u32 length, const QELTrafficSpan* spans, u32 count);

// Journal notes for failing checks: they add a "here" note to the debug
// journal (when it is loaded) and never log to the host. `label` names the
// check site ("ProxyLib error: proxy1").
QELError QELProxyLogResultFunc(QELError err, const char* label, const char* file, u32 line);
bool IsQELError_LogFunc(QELError err, const char* label, const char* file, u32 line);
bool IsntQELError_LogFunc(QELError err, const char* label, const char* file, u32 line);
bool IsQELError_LogIgnoreFunc(QELError err, const char* label, QELError ignored, const char* file,
                              u32 line);
bool IsntQELError_LogIgnoreFunc(QELError err, const char* label, QELError ignored,
                                const char* file, u32 line);

// The same with the caller's source position filled in.
#define QELProxyLogResult(err, label) QELProxyLogResultFunc((err), (label), __FILE__, __LINE__)
#define IsQELError_Log(err, label) IsQELError_LogFunc((err), (label), __FILE__, __LINE__)
#define IsntQELError_Log(err, label) IsntQELError_LogFunc((err), (label), __FILE__, __LINE__)
#define IsQELError_LogIgnore(err, label, ignored) \
    IsQELError_LogIgnoreFunc((err), (label), (ignored), __FILE__, __LINE__)
#define IsntQELError_LogIgnore(err, label, ignored) \
    IsntQELError_LogIgnoreFunc((err), (label), (ignored), __FILE__, __LINE__)
