#include "core/log/logging.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>
#include <string>

#include "core/log/error_text.h"
#include "core/log/locks.h"
#include "core/log/log_format.h"
#include "core/journal/log_journal.h"
#include "core/log/log_levels.h"
#include "core/service/proxy_context.h"
#include "core/entry_guard.h"

const char kLoggingError[] = "ERROR OCCURRED WHILE ATTEMPTING TO LOG!!!";
static_assert(sizeof kLoggingError - 1 == kLoggingErrorLength);

namespace {

// Written under the library mutex; atomics so that the Peek calls, which take
// no lock, read a whole value.
std::atomic<QELProxyEventHandlerProc> sLoggingEventHandler{nullptr};
std::atomic<void*> sLoggingUserValue{nullptr};

constexpr const char* kLogLevelNames[] = {"none", "critical", "standard", "debug",
                                          "debug and data"};

// The entry's length without its trailing CR LF pairs.
size_t DeliveredLength(const std::string& text)
{
    size_t length = text.size();
    while (length >= 2 && text[length - 2] == '\r' && text[length - 1] == '\n')
        length -= 2;
    return length;
}

// Builds the entry text; false when it cannot be built. `err` adds the
// error suffix.
bool BuildEntry(std::string& text, const char* format, va_list* args, const QELError* err)
{
    try {
        if (QELFormatLogText(text, format, args) != kQELError_NoErr)
            return false;
        if (err != nullptr) {
            char errorText[256];
            qelErrorText(*err, errorText);
            text.append(" error=").append(std::to_string(*err)).append(" (").append(errorText);
            text.push_back(')');
        }
        return text.size() <= std::numeric_limits<u32>::max();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Delivers one entry of `level`; `err` is set for the error variants.
void Deliver(QELProxyContext* context, u8 level, const QELError* err, const char* format,
             va_list* args)
{
    if (QELProxyEffectiveLogLevel(context) < level)
        return; // dropped before anything is built
    QELProxyLibMutexGuard guard;
    const QELProxyEventHandlerProc handler = sLoggingEventHandler.load(std::memory_order_relaxed);
    void* const user = sLoggingUserValue.load(std::memory_order_relaxed);
    if (handler == nullptr)
        return;

    std::string text;
    const bool built = BuildEntry(text, format, args, err);
    QELProxyEvent event{};
    event.type = kQELProxyEvent_Log;
    event.context = context;
    event.data.log.reserved = 0;
    event.data.log.text = built ? text.c_str() : kLoggingError;
    event.data.log.length = built ? static_cast<u32>(DeliveredLength(text)) : kLoggingErrorLength;
    event.data.log.level = level;
    QELProxyJournalLogEntry(&event, err != nullptr);
    handler(&event, user); // the handler's answer has no meaning for a log entry
}

void DeliverCopy(QELProxyContext* context, u8 level, const QELError* err, const char* format,
                 va_list args)
{
    va_list copy;
    va_copy(copy, args);
    Deliver(context, level, err, format, &copy);
    va_end(copy);
}

} // namespace

const char* QELProxyLogLevelName(u8 level)
{
    return level < std::size(kLogLevelNames) ? kLogLevelNames[level] : "unknown";
}

static QELError sLibSetLoggingEventHandler(QELProxyEventHandlerProc handler, void* user)
{
    QELProxyLibMutexGuard guard;
    sLoggingEventHandler.store(handler, std::memory_order_relaxed);
    sLoggingUserValue.store(user, std::memory_order_relaxed);
    return kQELError_NoErr;
}

QELError QELProxyLibSetLoggingEventHandler(QELProxyEventHandlerProc handler, void* user)
{
    return qel::Guarded(kQELError_OutOfMemory,
                        [&] { return sLibSetLoggingEventHandler(handler, user); });
}

QELProxyEventHandlerProc QELProxyPeekLoggingEventHandler()
{
    return sLoggingEventHandler.load(std::memory_order_relaxed);
}

void* QELProxyPeekLoggingUserValue()
{
    return sLoggingUserValue.load(std::memory_order_relaxed);
}

#define QEL_DEFINE_LOG_ENTRY(name, level)                                     \
    void name(QELProxyContext* context, const char* format, ...)              \
    {                                                                         \
        va_list args;                                                         \
        va_start(args, format);                                               \
        Deliver(context, level, nullptr, format, &args);                      \
        va_end(args);                                                         \
    }                                                                         \
    void name##v(QELProxyContext* context, const char* format, va_list args)  \
    {                                                                         \
        DeliverCopy(context, level, nullptr, format, args);                   \
    }

QEL_DEFINE_LOG_ENTRY(_qelProxyLogCritical, kQELProxyLogLevel_Critical)
QEL_DEFINE_LOG_ENTRY(_qelProxyLogStandard, kQELProxyLogLevel_Standard)
QEL_DEFINE_LOG_ENTRY(_qelProxyLogDebug, kQELProxyLogLevel_Debug)
QEL_DEFINE_LOG_ENTRY(_qelProxyLogDebugData, kQELProxyLogLevel_DebugData)

#undef QEL_DEFINE_LOG_ENTRY

void _qelProxyLogCriticalQELError(QELProxyContext* context, QELError err, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Deliver(context, kQELProxyLogLevel_Critical, &err, format, &args);
    va_end(args);
}

void _qelProxyLogCriticalIfQELError(QELProxyContext* context, QELError err, const char* format,
                                    ...)
{
    if (err == kQELError_NoErr)
        return;
    va_list args;
    va_start(args, format);
    Deliver(context, kQELProxyLogLevel_Critical, &err, format, &args);
    va_end(args);
}

void _qelProxyLogCriticalQELErrorv(QELProxyContext* context, QELError err, const char* format,
                                   va_list args)
{
    DeliverCopy(context, kQELProxyLogLevel_Critical, &err, format, args);
}

void _qelProxyLogCriticalIfQELErrorv(QELProxyContext* context, QELError err, const char* format,
                                     va_list args)
{
    if (err != kQELError_NoErr)
        DeliverCopy(context, kQELProxyLogLevel_Critical, &err, format, args);
}

void _qelProxyLogCriticalAllocFailure(QELProxyContext* context, const char* activity, u32 bytes)
{
    _qelProxyLogCritical(context, "failed to allocate %u bytes of memory while %s", bytes,
                         activity);
}

void _qelProxyLogDebugDataRedacted(QELProxyContext* context, const char* label, const u8* bytes,
                                   u32 length, u32 secretOffset, u32 secretLength)
{
    const QELTrafficSpan span{secretOffset, secretLength};
    _qelProxyLogDebugDataWithheld(context, label, bytes, length, &span, 1);
}

void _qelProxyLogDebugDataWithheld(QELProxyContext* context, const char* label, const u8* bytes,
                                   u32 length, const QELTrafficSpan* spans, u32 count)
{
    if (QELProxyEffectiveLogLevel(context) < kQELProxyLogLevel_DebugData)
        return; // nothing is built for an entry that would be dropped
    if (bytes == nullptr)
        length = 0;
    std::string text;
    try {
        text.assign(label != nullptr ? label : "");
        u32 at = 0;
        for (u32 i = 0; spans != nullptr && i < count; ++i) {
            const u32 from = std::max(at, std::min(spans[i].offset, length));
            const u32 to = std::max(from, static_cast<u32>(std::min<u64>(
                                              u64{spans[i].offset} + spans[i].length, length)));
            if (from == to)
                continue;
            QELRenderEscapedBuffer(text, bytes + at, from - at);
            text.append("<").append(std::to_string(to - from)).append(" bytes withheld>");
            at = to;
        }
        QELRenderEscapedBuffer(text, bytes + at, length - at);
    } catch (const std::bad_alloc&) {
        _qelProxyLogDebugData(context, "%s", kLoggingError);
        return;
    }
    _qelProxyLogDebugData(context, "%s", text.c_str());
}

QELError QELProxyLogResultFunc(QELError err, const char* label, const char* file, u32 line)
{
    if (err != kQELError_NoErr)
        QELProxyJournalNoteHere(err, label, file, line);
    return err;
}

bool IsQELError_LogFunc(QELError err, const char* label, const char* file, u32 line)
{
    return QELProxyLogResultFunc(err, label, file, line) != kQELError_NoErr;
}

bool IsntQELError_LogFunc(QELError err, const char* label, const char* file, u32 line)
{
    return QELProxyLogResultFunc(err, label, file, line) == kQELError_NoErr;
}

bool IsQELError_LogIgnoreFunc(QELError err, const char* label, QELError ignored, const char* file,
                              u32 line)
{
    if (err != kQELError_NoErr && err != ignored)
        QELProxyJournalNoteHere(err, label, file, line);
    return err != kQELError_NoErr;
}

bool IsntQELError_LogIgnoreFunc(QELError err, const char* label, QELError ignored,
                                const char* file, u32 line)
{
    if (err != kQELError_NoErr && err != ignored)
        QELProxyJournalNoteHere(err, label, file, line);
    return err == kQELError_NoErr;
}
