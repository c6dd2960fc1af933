// The host's per-recipient answer on the process-message event of an SMTP
// transaction: options and a group key for one recipient.
#include "core/entry_guard.h"
#include "core/log/logging.h"
#include "mailproxy/handoff/process_options.h"
#include "mailproxy/smtp/smtp_event_checks.h"

namespace {

QELError sSet(QELProxyEvent* event, u32 index, u32 groupKey,
              const QELProxyMailProcessMessageOptions* options)
{
    QELProxySMTPTransaction* transaction = QELProxySMTPTransactionOfEvent(event);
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
