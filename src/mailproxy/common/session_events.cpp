// The error event and the server-connected event of a mail session.
#include "mailproxy/common/session_events.h"

#include "core/service/event_dispatch.h"
#include "mailproxy/common/mail_context.h"

QELError QELProxyMailSendErrorEvent(QELProxyContext* context, QELError code, const u8* data,
                                    u32 length)
{
    if (context == nullptr)
        return kQELError_BadParameters;
    QELProxyEvent event{};
    event.type = kQELProxyEvent_Error;
    event.context = context;
    event.data.error.reserved = 0;
    event.data.error.error = code;
    event.data.error.data = data;
    event.data.error.length = data != nullptr ? length : 0;
    return QELProxyLibCallEventHandler(context, context->handler, context->userValue, &event);
}

QELError QELProxyMailRaiseServerConnected(QELProxyMailContext* mail)
{
    if (mail == nullptr)
        return kQELError_BadParameters;
    const u8 claim = mail->serverIsGateway ? 1 : 0;
    QELProxyEvent event{};
    event.type = kQELProxyEvent_ServerConnected;
    event.context = &mail->header;
    event.data.serverConnected.reserved = 0;
    event.data.serverConnected.serverIsGateway = claim;
    const QELError answer = QELProxyLibCallEventHandler(&mail->header, mail->header.handler,
                                                        mail->header.userValue, &event);
    if (answer != kQELError_NoErr)
        return answer;
    // The greeting's text is a claim any server (and, without TLS, anyone in
    // between) can make; only the host can confirm it.
    mail->serverIsGateway = claim && event.data.serverConnected.serverIsGateway ? 1 : 0;
    return kQELError_NoErr;
}

QELError QELProxyMailRaiseEvent(QELProxyMailContext* mail, QELProxyEvent& event)
{
    event.context = &mail->header;
    return QELProxyLibCallEventHandler(&mail->header, mail->header.handler,
                                       mail->header.userValue, &event);
}

QELError QELProxyMailRaiseClientAuthentication(QELProxyMailContext* mail, const u8* user,
                                               u32 userLength, u8 mechanism,
                                               QELProxyIMAP4AuthenticationData* data)
{
    QELProxyEvent event{};
    event.type = kQELProxyEvent_Authentication;
    event.data.authentication.side = kQELProxyDirection_FromClient;
    event.data.authentication.user = user;
    event.data.authentication.userLength = user != nullptr ? userLength : 0;
    event.data.authentication.mechanism = mechanism;
    event.data.authentication.data = data;
    event.data.authentication.passwordMissing = 0;
    return QELProxyMailRaiseEvent(mail, event);
}
