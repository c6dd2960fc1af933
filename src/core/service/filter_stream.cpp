// Running one connection (QELProxyFilterStream) and the services' timer work
// (QELProxyIdle).
#include "core/service/event_dispatch.h"
#include "core/journal/journal_link.h"
#include "core/log/logging.h"
#include "core/service/proxy_context.h"
#include "core/service/service_table.h"
#include "core/entry_guard.h"

namespace {

constexpr u32 kNoIdleWork = 0x7fffffff;

// Makes the context's journal node current for the call.
class ContextJournalScope {
public:
    explicit ContextJournalScope(const QELProxyContext* context) : fLoaded(QELProxyJournalLoaded())
    {
        if (fLoaded)
            QELProxyJournalPush(context->journalNode);
    }
    ~ContextJournalScope()
    {
        if (fLoaded)
            QELProxyJournalPop();
    }
    ContextJournalScope(const ContextJournalScope&) = delete;
    ContextJournalScope& operator=(const ContextJournalScope&) = delete;

private:
    bool fLoaded;
};

QELError sRaiseStreamEvent(QELProxyContext* context, QELProxyEvent& event, QELProxyEventType type)
{
    event.type = type;
    return QELProxyLibCallEventHandler(context, context->handler, context->userValue, &event);
}

QELError sRunStream(QELProxyContext* context, const QELProxyServiceInfo& info)
{
    ContextJournalScope journal(context);
    _qelProxyLogDebug(context, "filtering %s stream", info.name);
    QELProxyEvent event{};
    event.context = context;
    event.data.stream.reserved = 0;
    QELError err = sRaiseStreamEvent(context, event, kQELProxyEvent_BeginStream);
    if (err == kQELError_NoErr) {
        err = info.filterStream(context);
        if (err == kQELError_NoErr)
            err = sRaiseStreamEvent(context, event, kQELProxyEvent_EndStream);
    }
    _qelProxyLogDebug(context, "done filtering %s stream", info.name);
    return err;
}

} // namespace

static QELError sFilterStream(QELProxyContextRef context)
{
    if (context == nullptr) {
        _qelProxyLogDebug(nullptr, "failed to filter stream (%d)", kQELError_BadParameters);
        return kQELError_BadParameters;
    }
    const QELProxyServiceInfo info = QELProxyServiceRow(context->row);
    if (info.filterStream == nullptr)
        return kQELError_NotAvailable;
    const QELError err = sRunStream(context, info);
    if (err != kQELError_NoErr)
        _qelProxyLogDebug(context, "failed to filter stream (%d)", err);
    return err;
}

QELError QELProxyFilterStream(QELProxyContextRef context)
{
    return qel::Guarded(kQELError_OutOfMemory, [&] { return sFilterStream(context); });
}

static QELError sIdle(QELProxyContextRef context, u32* next)
{
    if (context != nullptr) {
        const QELProxyServiceInfo info = QELProxyServiceRow(context->row);
        if (info.idle != nullptr) {
            u32 scratch = 0; // each call its own: hosts may idle on several threads
            return info.idle(context, next != nullptr ? next : &scratch);
        }
    }
    if (next != nullptr)
        *next = kNoIdleWork;
    return kQELError_NoErr;
}

QELError QELProxyIdle(QELProxyContextRef context, u32* next)
{
    return qel::Guarded(kQELError_OutOfMemory, [&] { return sIdle(context, next); });
}
