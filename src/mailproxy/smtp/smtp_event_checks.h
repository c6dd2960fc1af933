// Which event a host handed back to a call of the SMTP proxy: calls that
// write through the transaction accept only the record of the event now
// being handled, since a wrong or stale pointer would corrupt memory.
#pragma once

#include "mailproxy/smtp/smtp_context.h"

// What the proxy knows of the DATA protocol event while the host handles it.
struct QELProxySMTPDATAEventState {
    QELProxyProtocol_SMTP_DATA_Info* info;
    const u8* message; // the message as read (the info's may be changed by the host)
    u32 length;
    bool finished;     // the client has its final reply
};

// The SMTP context and state of a DATA protocol event being handled now;
// null for any other event.
QELProxySMTPDATAEventState* QELProxySMTPDATAEventOf(QELProxyEvent* event,
                                                    QELProxySMTPContext** smtp);
// The transaction whose own process-message record (54) `event` is; null
// for any other event.
QELProxySMTPTransaction* QELProxySMTPTransactionOfEvent(QELProxyEvent* event);
