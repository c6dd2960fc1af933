// Mapping the mail library's three kinds of events onto the library's log
// and the host's events.
#include "mailproxy/handoff/mail_event_mapping.h"

#include "core/log/logging.h"
#include "core/service/event_dispatch.h"
#include "core/service/proxy_context.h"

namespace {

QELError sLog(QELProxyContext* context, const QELMailEvent& event)
{
    if (event.data.log.severity == kQELMailLogSeverity_Critical)
        _qelProxyLogCriticalQELError(context, event.data.log.error, "%s", event.data.log.text);
    else
        _qelProxyLogDebug(context, "%s", event.data.log.text);
    return 0;
}

QELError sRaise(QELProxyContext* context, QELProxyEvent& host)
{
    host.context = context;
    return QELProxyLibCallEventHandler(context, context->handler, context->userValue, &host);
}

// Event 57; the host's answer goes back to the crypto layer's decoder.
QELError sSDKEvent(QELProxyContext* context, const QELMailEvent& event)
{
    QELProxyEvent host{};
    host.type = kQELProxyEvent_SDKEvent;
    host.data.sdkEvent.reserved = 0;
    host.data.sdkEvent.sdkContext = event.context;
    host.data.sdkEvent.sdkEvent = event.data.sdkEvent.event;
    return sRaise(context, host);
}

// Event 65; the answer is ignored.
QELError sSummary(QELProxyContext* context, const QELMailEvent& event)
{
    QELProxyEvent host{};
    host.type = kQELProxyEvent_MessageSummary;
    host.data.messageSummary.reserved = 0;
    host.data.messageSummary.summary = event.data.summary.summary;
    (void)sRaise(context, host);
    return 0;
}

} // namespace

QELError QELProxyMailHandleMailEvent(QELMailEvent* event, void* userValue)
{
    auto* context = static_cast<QELProxyContext*>(userValue);
    if (event == nullptr || context == nullptr)
        return 0;
    switch (event->kind) {
    case kQELMailEvent_Log: return sLog(context, *event);
    case kQELMailEvent_SDKEvent: return sSDKEvent(context, *event);
    case kQELMailEvent_Summary: return sSummary(context, *event);
    default: return 0;
    }
}
