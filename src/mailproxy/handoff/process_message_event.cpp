// The process-message event's record and the host's answers on it: an error
// text kept as a copy, and options kept as a copy with references of their
// own.
#include "mailproxy/handoff/process_message_event.h"

#include <cstdlib>
#include <cstring>

#include "core/entry_guard.h"
#include "core/log/logging.h"
#include "mailproxy/handoff/process_options.h"

namespace {

bool sIsProcessMessage(const QELProxyEvent* event)
{
    return event != nullptr && event->type == kQELProxyEvent_ProcessMessage;
}

QELError sSetMessageError(QELProxyEvent* event, const u8* text, u32 length, u8 permanent)
{
    QELProxyContext* context = event != nullptr ? event->context : nullptr;
    _qelProxyLogDebug(context, "setting error message on process message event");
    QELError err = kQELError_BadParameters;
    if (sIsProcessMessage(event) && text != nullptr) {
        // One byte at least, so that an empty text still reads as set.
        auto* copy = static_cast<u8*>(std::malloc(length > 0 ? length : 1));
        err = copy != nullptr ? kQELError_NoErr : kQELError_OutOfMemory;
        if (copy != nullptr) {
            std::memcpy(copy, text, length);
            QELProxyProcessMessageEvent& record = event->data.processMessage;
            std::free(record.errorMsg);
            record.errorMsg = copy;
            record.errorMsgLength = length;
            record.errorMsgIsPermanent = permanent;
        }
    }
    _qelProxyLogCriticalIfQELError(context, err, "unable to set error message on process message event");
    return err;
}

QELError sSetMessageOptions(QELProxyEvent* event, const QELProxyMailProcessMessageOptions* options)
{
    QELProxyContext* context = event != nullptr ? event->context : nullptr;
    _qelProxyLogDebug(context, "setting message options");
    QELError err = kQELError_BadParameters;
    if (sIsProcessMessage(event) && options != nullptr)
        err = QELProxyMailCopyProcessMessageOptions(context, options, &event->data.processMessage.options);
    _qelProxyLogCriticalIfQELError(context, err, "unable to set message options");
    return err;
}

} // namespace

QELProxyMailProcessMessageOptions* QELProxyMailInitProcessMessageEventData(QELProxyContextRef context,
                                                                          u8 direction, QELProxyEvent* event)
{
    if (event == nullptr)
        return nullptr;
    *event = QELProxyEvent{};
    event->type = kQELProxyEvent_ProcessMessage;
    event->context = context;
    QELProxyProcessMessageEvent& record = event->data.processMessage;
    record.direction = direction;
    QELProxyMailInitProcessMessageOptions(&record.options);
    return &record.options;
}

void QELProxyMailFreeProcessMessageEventData(QELProxyEvent* event)
{
    if (!sIsProcessMessage(event))
        return;
    QELProxyProcessMessageEvent& record = event->data.processMessage;
    std::free(record.errorMsg);
    record.errorMsg = nullptr;
    record.errorMsgLength = 0;
    record.errorMsgIsPermanent = 0;
    QELProxyMailFreeProcessMessageOptions(&record.options);
}

QELError QELProxyMailProcessMessageEventSetMessageError(QELProxyEvent* event, const u8* text, u32 length,
                                                        u8 permanent)
{
    return qel::Guarded(kQELError_OutOfMemory, [&] { return sSetMessageError(event, text, length, permanent); });
}

QELError QELProxyMailProcessMessageEventSetMessageOptions(QELProxyEvent* event,
                                                         const QELProxyMailProcessMessageOptions* options)
{
    return qel::Guarded(kQELError_OutOfMemory, [&] { return sSetMessageOptions(event, options); });
}
