// Matching an event record a host hands back with what the SMTP context is
// doing now.
#include "mailproxy/smtp/smtp_event_checks.h"

QELProxySMTPDATAEventState* QELProxySMTPDATAEventOf(QELProxyEvent* event,
                                                    QELProxySMTPContext** smtp)
{
    if (event == nullptr || event->type != kQELProxyEvent_Protocol ||
        event->data.protocol.id != kQELProxyProtocol_SMTP_DATA)
        return nullptr;
    QELProxySMTPContext* owner = QELProxySMTPContextOf(event->context);
    if (owner == nullptr || owner->dataEvent == nullptr || owner->transaction == nullptr ||
        owner->dataEvent->info != event->data.protocol.info)
        return nullptr;
    *smtp = owner;
    return owner->dataEvent;
}

QELProxySMTPTransaction* QELProxySMTPTransactionOfEvent(QELProxyEvent* event)
{
    if (event == nullptr || event->type != kQELProxyEvent_ProcessMessage ||
        event->data.processMessage.direction != kQELProxyDirection_ToServer)
        return nullptr;
    QELProxySMTPContext* smtp = QELProxySMTPContextOf(event->context);
    if (smtp == nullptr || smtp->transaction == nullptr || &smtp->transaction->event != event)
        return nullptr;
    return smtp->transaction;
}
