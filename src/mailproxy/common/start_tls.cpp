// The STARTTLS step shared by every mail protocol: flush, consume, refuse
// bytes received in clear, then event 52.
#include "mailproxy/common/start_tls.h"

#include "core/buffers/byte_window.h"
#include "core/log/logging.h"
#include "core/service/event_dispatch.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/common/session_events.h"

u64 QELProxyMailPendingBytes(const QELProxyMailContext* mail, u8 side)
{
    const QELProxyData* window = mail != nullptr ? QELProxyMailWindow(mail, side) : nullptr;
    return window != nullptr && window->dataLength > window->cursor
               ? window->dataLength - window->cursor
               : 0;
}

void QELProxyMailDiscardPending(QELProxyMailContext* mail, u8 side)
{
    QELProxyData* window = mail != nullptr ? QELProxyMailWindow(mail, side) : nullptr;
    if (window != nullptr && window->dataLength > window->cursor)
        QELProxyDataSetSize(window, window->cursor);
}

QELError QELProxyMailStartTLS(QELProxyMailContext* mail, u8 side)
{
    if (mail == nullptr)
        return kQELError_BadParameters;
    const bool client = side == kQELProxyDirection_ToClient;
    const u8 windowSide = client ? kQELProxyDirection_FromClient : kQELProxyDirection_FromServer;
    QELError err = QELProxyMailFlushOutputBuffers(mail, 1, 1);
    if (err != kQELError_NoErr)
        return err;
    QELProxyDataDeleteToCursor(QELProxyMailWindow(mail, windowSide));
    if (QELProxyMailPendingBytes(mail, windowSide) > 0) {
        _qelProxyLogDebug(&mail->header, "discarding %lu bytes received before TLS %s",
                          static_cast<unsigned long>(QELProxyMailPendingBytes(mail, windowSide)),
                          client ? "from client" : "from server");
        QELProxyMailDiscardPending(mail, windowSide);
        if (!client)
            QELProxyMailSendErrorEvent(&mail->header, kQELError_StartTLSFailed, nullptr, 0);
        return kQELError_StartTLSFailed;
    }
    QELProxyEvent event{};
    event.type = kQELProxyEvent_StartTLS;
    event.context = &mail->header;
    event.data.startTLS.side = client ? kQELProxyDirection_ToClient : kQELProxyDirection_ToServer;
    err = QELProxyLibCallEventHandler(&mail->header, mail->header.handler, mail->header.userValue,
                                      &event);
    if (err == kQELError_NoErr)
        (client ? mail->tlsUpWithClient : mail->tlsUpWithServer) = 1;
    return err;
}
