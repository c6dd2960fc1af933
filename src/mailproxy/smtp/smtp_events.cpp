// Raising the login, cookie and recipient events of an SMTP session.
#include "mailproxy/smtp/smtp_events.h"

#include "core/log/logging.h"
#include "core/service/event_dispatch.h"
#include "mailproxy/common/event_answers.h"
#include "mailproxy/smtp/smtp_io.h"

namespace {

QELError sRaise(QELProxySMTPContext* smtp, QELProxyEvent& event)
{
    QELProxyContext* header = &smtp->mail.header;
    event.context = header;
    return QELProxyLibCallEventHandler(header, header->handler, header->userValue, &event);
}

} // namespace

QELError QELProxySMTPRaiseAuthentication(QELProxySMTPContext* smtp, const u8* user,
                                         u32 userLength, u8 mechanism,
                                         QELProxyIMAP4AuthenticationData* data,
                                         u8 passwordMissing)
{
    QELProxyEvent event{};
    event.type = kQELProxyEvent_Authentication;
    QELProxyAuthenticationEvent& record = event.data.authentication;
    record.side = kQELProxyDirection_FromClient;
    record.user = user;
    record.userLength = user != nullptr ? userLength : 0;
    record.mechanism = mechanism;
    record.data = data;
    record.passwordMissing = passwordMissing;
    return sRaise(smtp, event);
}

QELError QELProxySMTPAnswerCookieRequest(QELProxySMTPContext* smtp)
{
    QELProxyEvent event{};
    event.type = kQELProxyEvent_RequestCookie;
    event.data.requestCookie.side = kQELProxyDirection_FromClient;
    QELError err = sRaise(smtp, event);
    if (err == kQELError_NoErr && !QELProxyMailRequestCookieFitsOneLine(&event)) {
        _qelProxyLogCritical(&smtp->mail.header,
                             "refusing the host's cookie: it holds CR, LF or NUL, which would "
                             "end the reply line");
        err = kQELError_BadParameters;
    }
    if (err == kQELError_NoErr) {
        static const u8 kNone[1] = {0};
        const QELProxyCookieEvent& record = event.data.requestCookie;
        const bool set = record.cookie != nullptr;
        err = QELProxySMTPReply(smtp, "250 %b\r\n", set ? record.cookie : kNone,
                                set ? record.cookieLength : 0u);
    }
    QELProxyMailFreeRequestCookie(&event);
    return err;
}

QELError QELProxySMTPRaiseServerCookie(QELProxySMTPContext* smtp, const u8* cookie, u32 length)
{
    QELProxyEvent event{};
    event.type = kQELProxyEvent_ServerCookie;
    event.data.serverCookie.side = kQELProxyDirection_FromServer;
    event.data.serverCookie.cookie = const_cast<u8*>(cookie);
    event.data.serverCookie.cookieLength = length;
    return sRaise(smtp, event);
}

QELError QELProxySMTPRaiseRecipient(QELProxySMTPContext* smtp, const u8* mailbox,
                                    u32 mailboxLength, const u8* parameters,
                                    u32 parametersLength)
{
    QELProxyProtocol_SMTP_RCPT_Info info{};
    info.mailbox = mailbox;
    info.mailboxLength = mailboxLength;
    info.parameters = parameters;
    info.parametersLength = parameters != nullptr ? parametersLength : 0;
    return QELProxySendProtocolEvent(&smtp->mail.header, kQELProxyDirection_FromServer,
                                     kQELProxyProtocol_SMTP_RCPT, 0, nullptr, &info);
}
