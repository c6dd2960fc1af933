// Raising the pipeline's three kinds of events through the caller's callback.
#include "mail/process/process_events.h"

#include "core/log/log_format.h"

#include <cstdarg>
#include <new>
#include <string>

void QELMailRaiseLogEvent(QELContext* context, const QELMailProcessMessageOptions* options, u32 severity,
                          QELError error, const char* format, ...)
{
    std::string text;
    va_list args;
    va_start(args, format);
    QELError formatted;
    try {
        formatted = QELFormatLogText(text, format, &args);
    } catch (const std::bad_alloc&) {
        formatted = -1;
    }
    va_end(args);
    if (formatted != 0)
        return;
    QELMailEvent event{};
    event.kind = kQELMailEvent_Log;
    event.context = context;
    event.data.log.text = text.data();
    event.data.log.length = static_cast<u32>(text.size());
    event.data.log.severity = severity;
    event.data.log.error = error;
    options->eventProc(&event, options->userValue);
}

QELError QELMailRaiseSDKEvent(QELContext* context, QELEvent* sdkEvent, void* userValue)
{
    const auto* options = static_cast<const QELMailProcessMessageOptions*>(userValue);
    QELMailEvent event{};
    event.kind = kQELMailEvent_SDKEvent;
    event.context = context;
    event.data.sdkEvent.event = sdkEvent;
    return options->eventProc(&event, options->userValue);
}

QELError QELMailRaiseSummaryEvent(QELContext* context, const QELMailProcessMessageOptions* options,
                                  QELMailAnnotationSummary* summary)
{
    QELMailEvent event{};
    event.kind = kQELMailEvent_Summary;
    event.context = context;
    event.data.summary.summary = summary;
    return options->eventProc(&event, options->userValue);
}
