// The DATA command's hand-over point: the message road (reading with
// keep-alives, processing per recipient, delivery) plugs in here.
#include "core/log/logging.h"
#include "mailproxy/common/mail_pcre_read.h"
#include "mailproxy/smtp/smtp_handlers.h"
#include "mailproxy/smtp/smtp_patterns.h"
#include "mailproxy/smtp/smtp_transaction.h"

QELError QELProxySMTPHandleDATA(QELProxySMTPContext* smtp)
{
    QELError err = QELProxyMailMatchPCREReadLine(
        &smtp->mail, kQELProxyDirection_FromClient,
        QELProxySMTPPattern(kQELProxySMTPPattern_DATARest), nullptr);
    if (err != kQELError_NoErr)
        return err;
    ++smtp->usedTransfers;
    _qelProxyLogDebug(&smtp->mail.header, "reading message data from client");
    // Whatever happens to the message, its transaction ends with DATA.
    QELProxySMTPDropTransaction(smtp);
    return kQELError_NotAvailable;
}
