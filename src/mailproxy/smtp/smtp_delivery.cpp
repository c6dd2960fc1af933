// Sending one message with DATA, resetting the server's transaction and
// finishing the client's.
#include "mailproxy/smtp/smtp_delivery.h"

#include <cstring>

#include "core/buffers/iovec.h"
#include "core/log/logging.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/handoff/byte_stuffing.h"
#include "mailproxy/smtp/smtp_io.h"
#include "mailproxy/smtp/smtp_line_ends.h"
#include "mailproxy/smtp/smtp_progress.h"
#include "mailproxy/smtp/store_and_proxy.h"

namespace {

// Line ends first: stuffing after CR LF then reaches every line start.
QELError sPrepare(QELIOVec* message)
{
    QELError err = QELProxySMTPNormaliseLineEnds(message);
    if (err == kQELError_NoErr)
        err = QELProxyMailByteStuffIOVecLines(message, '.');
    if (err != kQELError_NoErr)
        return err;
    static const u8 kCRLF[] = {'\r', '\n'};
    const bool endsWithLine = QELIOVecEndsWith(message, kCRLF, 2);
    const char* end = endsWithLine ? ".\r\n" : "\r\n.\r\n";
    return QELIOVecAppendData(message, end, static_cast<u32>(std::strlen(end)), kQELIOVecReference);
}

QELError sTransmit(QELProxySMTPContext* smtp, QELIOVec* message, QELProxyMailMatch* reply,
                   u8 forward, QELProxyMailProgressProc progress, void* user)
{
    // Sent from its segments as they are: a flat copy of a large message
    // would cost as much as the send.
    smtp->outgoingData = message;
    QELError err = QELProxyMailSendBuffersIdle(&smtp->mail, kQELProxyDirection_ToServer,
                                               message->count, message->items, progress, user);
    // Still the message on its way while its final reply is awaited: a slow
    // server answers late, and store-and-proxy lists it then.
    if (err == kQELError_NoErr)
        err = QELProxySMTPReadServerReply(smtp, reply, forward);
    smtp->outgoingData = nullptr;
    return err;
}

} // namespace

QELError QELProxySMTPSendDATA(QELProxySMTPContext* smtp, QELIOVec* message,
                              QELProxyMailMatch* reply, u8 forward,
                              QELProxyMailProgressProc progress, void* user)
{
    _qelProxyLogDebug(&smtp->mail.header, "sending mail transaction data to server");
    QELError err = sPrepare(message);
    if (err == kQELError_NoErr)
        err = QELProxySMTPSendServer(smtp, "DATA\r\n");
    if (err == kQELError_NoErr)
        err = QELProxySMTPReadServerReply(smtp, reply, 0);
    if (err == kQELError_NoErr && !QELProxySMTPReplyIs(smtp, *reply, '3')) {
        if (forward) {
            err = QELProxyMailSendBufferFlush(&smtp->mail, kQELProxyDirection_ToClient,
                                              QELProxySMTPBytes(smtp, kQELProxyDirection_FromServer,
                                                                *reply),
                                              QELProxySMTPLength(*reply));
            smtp->replySent = 1;
        }
        return err;
    }
    if (err == kQELError_NoErr)
        err = sTransmit(smtp, message, reply, forward, progress, user);
    if (err != kQELError_NoErr)
        _qelProxyLogCriticalQELError(&smtp->mail.header, err,
                                     "unable to send mail transaction data to server");
    return err;
}

QELError QELProxySMTPTransmitProgress(void* user, u32 now, u32 sent, u32 total)
{
    auto* smtp = static_cast<QELProxySMTPContext*>(user);
    smtp->progress.event.data.smtpProgress.phase = 1;
    smtp->progress.transmitDone = sent;
    smtp->progress.transmitTotal = total;
    return QELProxySMTPReportProgress(smtp, now);
}

QELError QELProxySMTPResetServer(QELProxySMTPContext* smtp)
{
    QELError err = QELProxySMTPSendServer(smtp, "RSET\r\n");
    QELProxyMailMatch reply{};
    if (err == kQELError_NoErr)
        err = QELProxySMTPReadServerReply(smtp, &reply, 0);
    if (err == kQELError_NoErr && !QELProxySMTPReplyIs(smtp, reply, '2'))
        err = kQELError_MatchNotFound;
    return err;
}

QELError QELProxySMTPFinishTransaction(QELProxySMTPContext* smtp, const u8* text, u32 length)
{
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n'))
        --length;
    _qelProxyLogDebug(&smtp->mail.header, "Finishing transaction. \"%b\"", text, length);
    if (smtp->delayedMessageID != 0)
        return QELProxySMTPFinishDelayed(smtp, text, length);
    QELError err = QELProxySMTPReply(smtp, "%b\r\n", text, length);
    if (err == kQELError_NoErr) {
        const QELError reset = QELProxySMTPResetServer(smtp);
        // The client has its answer; a server that refuses RSET changes nothing for it.
        if (reset != kQELError_MatchNotFound)
            err = reset;
    }
    return err;
}

QELError QELProxySMTPFinishTransactionText(QELProxySMTPContext* smtp, const char* text)
{
    return QELProxySMTPFinishTransaction(smtp, reinterpret_cast<const u8*>(text),
                                         static_cast<u32>(std::strlen(text)));
}
