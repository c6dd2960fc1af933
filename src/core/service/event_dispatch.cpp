#include "core/service/event_dispatch.h"

#include "core/journal/journal_link.h"
#include "core/service/proxy_context.h"

namespace {

// Ends the event's journal node and leaves it, also when the handler throws.
class JournalEventScope {
public:
    explicit JournalEventScope(const QELProxyEvent* event)
        : fEvent(event), fLoaded(QELProxyJournalLoaded())
    {
        if (!fLoaded)
            return;
        fNode = QELProxyJournalEventPre(QELProxyJournalCurrent(), event);
        QELProxyJournalPush(fNode);
    }
    ~JournalEventScope()
    {
        if (!fLoaded)
            return;
        QELProxyJournalEventPost(fNode, fEvent, fResult);
        QELProxyJournalEndNode(fNode);
        QELProxyJournalPop();
    }
    JournalEventScope(const JournalEventScope&) = delete;
    JournalEventScope& operator=(const JournalEventScope&) = delete;

    void SetResult(QELError result) { fResult = result; }

private:
    const QELProxyEvent* fEvent;
    bool fLoaded;
    u64 fNode = 0;
    QELError fResult = kQELError_Unknown; // what the post dump sees after a throw
};

} // namespace

QELError QELProxyLibCallEventHandler(QELProxyContext* /*context*/, QELProxyEventHandlerProc handler,
                                     void* user, QELProxyEvent* event)
{
    JournalEventScope journal(event);
    const QELError result = handler(event, user);
    journal.SetResult(result);
    return result;
}

QELError QELProxySendProtocolEvent(QELProxyContext* context, u8 direction, u32 code, u32 word,
                                   void* data, void* info)
{
    QELProxyEvent event{};
    event.type = kQELProxyEvent_Protocol;
    event.context = context;
    event.data.protocol.direction = direction;
    event.data.protocol.id = code;
    event.data.protocol.reserved = word;
    event.data.protocol.data = data;
    event.data.protocol.info = info;
    return QELProxyLibCallEventHandler(context, context->handler, context->userValue, &event);
}
