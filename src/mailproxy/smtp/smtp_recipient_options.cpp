// The host's per-recipient answer on the process-message event of an SMTP
// transaction: options and a group key for one recipient.
#include "core/entry_guard.h"
#include "core/log/logging.h"
#include "mailproxy/handoff/process_options.h"
#include "mailproxy/smtp/smtp_context.h"

namespace {

// The event must be the record that begins the context's current
// transaction: any other pointer would be written through as one.
QELProxySMTPTransaction* sTransactionOf(QELProxyEvent* event)
{
    if (event == nullptr || event->type != kQELProxyEvent_ProcessMessage ||
        event->data.processMessage.direction != kQELProxyDirection_ToServer)
        return nullptr;
    QELProxySMTPContext* smtp = QELProxySMTPContextOf(event->context);
    if (smtp == nullptr || smtp->transaction == nullptr || &smtp->transaction->event != event)
        return nullptr;
    return smtp->transaction;
}

QELError sSet(QELProxyEvent* event, u32 index, u32 groupKey,
              const QELProxyMailProcessMessageOptions* options)
{
    QELProxySMTPTransaction* transaction = sTransactionOf(event);
    if (transaction == nullptr || options == nullptr || index >= transaction->recipientCount)
        return kQELError_BadParameters;
    QELProxySMTPRecipient& recipient = transaction->recipients[index];
    const QELError err =
        QELProxyMailCopyProcessMessageOptions(event->context, options, &recipient.options);
    if (err == kQELError_NoErr)
        recipient.groupKey = groupKey;
    return err;
}

} // namespace

QELError QELProxySMTPProcessMessageEventSetRecipientMessageOptions(
    QELProxyEvent* event, u32 index, u32 groupKey, const QELProxyMailProcessMessageOptions* options)
{
    QELProxyContext* context = event != nullptr ? event->context : nullptr;
    _qelProxyLogDebug(context, "setting recipient specific message options");
    const QELError err = qel::Guarded(kQELError_OutOfMemory,
                                      [&] { return sSet(event, index, groupKey, options); });
    if (err != kQELError_NoErr)
        _qelProxyLogDebug(context, "unable to set recipient specific message options (%d)",
                          int{err});
    return err;
}
