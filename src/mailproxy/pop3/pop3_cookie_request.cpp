// OVID from the client: the host's cookie for this connection, sent back in
// one "+OK" line, then wiped. A cookie that could break that line is
// refused: the client gets the generic "-ERR" instead.
#include "core/log/logging.h"
#include "core/service/event_dispatch.h"
#include "mailproxy/common/event_answers.h"
#include "mailproxy/common/mail_formatted_send.h"
#include "mailproxy/common/mail_pcre_read.h"
#include "mailproxy/pop3/pop3_patterns.h"
#include "mailproxy/pop3/pop3_session.h"

namespace {

QELError sOVID(QELProxyPOP3Context* pop3)
{
    QELProxyMailContext* mail = &pop3->mail;
    QELError err = QELProxyMailMatchPCREReadLine(mail, kQELProxyDirection_FromClient,
                                                 QELProxyPOP3Pattern(kQELProxyPOP3Pattern_OVID),
                                                 nullptr);
    if (err != kQELError_NoErr)
        return err;
    _qelProxyLogDebug(&mail->header, "handling QEL Tesserand cookie request from client");
    QELProxyEvent event{};
    event.type = kQELProxyEvent_RequestCookie;
    event.context = &mail->header;
    event.data.requestCookie.side = kQELProxyDirection_FromClient;
    err = QELProxyLibCallEventHandler(&mail->header, mail->header.handler, mail->header.userValue,
                                      &event);
    if (err == kQELError_NoErr && !QELProxyMailRequestCookieFitsOneLine(&event)) {
        _qelProxyLogCritical(&mail->header,
                             "refusing the host's cookie: it holds CR, LF or NUL, which would "
                             "end the reply line");
        err = kQELError_BadParameters;
    }
    if (err == kQELError_NoErr)
        err = QELProxyMailSendFormattedNoFlush(mail, kQELProxyDirection_ToClient, "+OK %b\r\n",
                                               event.data.requestCookie.cookie,
                                               event.data.requestCookie.cookieLength);
    QELProxyMailFreeRequestCookie(&event);
    return err;
}

} // namespace

QELError QELProxyPOP3HandleOVIDCommand(QELProxyPOP3Context* pop3)
{
    const QELError err = sOVID(pop3);
    _qelProxyLogCriticalIfQELError(&pop3->mail.header, err,
                                   "problems handling QEL Tesserand cookie request from client");
    return err;
}
