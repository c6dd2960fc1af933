// The DATA command: the proxy answers 354 itself, reads the message while
// keeping the server connection alive, and hands it to processing.
#include <cstdio>

#include "core/buffers/byte_window.h"
#include "core/log/logging.h"
#include "mailproxy/common/mail_clock.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/common/mail_pcre_read.h"
#include "mailproxy/common/mail_read_step.h"
#include "mailproxy/common/mail_traffic_log.h"
#include "mailproxy/smtp/smtp_delivery.h"
#include "mailproxy/smtp/smtp_handlers.h"
#include "mailproxy/smtp/smtp_io.h"
#include "mailproxy/smtp/smtp_patterns.h"
#include "mailproxy/smtp/smtp_process.h"
#include "mailproxy/smtp/smtp_progress.h"
#include "mailproxy/smtp/smtp_transaction.h"

namespace {

constexpr u8 kClient = kQELProxyDirection_FromClient;

u32 sNow()
{
    return static_cast<u32>(QELProxyMailSeconds());
}

// A NOOP when the server has been idle for the keep-alive interval; its
// reply stays with the proxy. A failure closes the session.
QELError sKeepAlive(QELProxySMTPContext* smtp)
{
    if (sNow() - smtp->lastServerActivity < smtp->keepAliveSeconds)
        return kQELError_NoErr;
    QELError err = QELProxySMTPSendServer(smtp, "NOOP\r\n");
    if (err == kQELError_NoErr)
        err = QELProxySMTPReadServerReply(smtp, nullptr, 0);
    if (err != kQELError_NoErr) {
        smtp->mail.state = kQELProxyMailStateClosing;
        return err;
    }
    QELProxyMailConsumeReadBuffer(&smtp->mail, kQELProxyDirection_FromServer);
    smtp->lastServerActivity = sNow();
    return kQELError_NoErr;
}

// Finds CR LF "." CR LF across reads; `state` carries what matched so far:
// 0 inside a line, 1 after CR, 2 at a line start, 3 after its ".", 4 after
// ".\r". Returns the offset just past the end line, or -1.
i64 sScanForEnd(const u8* bytes, u64 length, u8* state)
{
    for (u64 at = 0; at < length; ++at) {
        const u8 byte = bytes[at];
        switch (*state) {
        case 2:
            *state = byte == '.' ? 3 : byte == '\r' ? 1 : 0;
            break;
        case 3:
            *state = byte == '\r' ? 4 : 0;
            break;
        case 4:
            if (byte == '\n')
                return static_cast<i64>(at + 1);
            *state = byte == '\r' ? 1 : 0;
            break;
        case 1:
            *state = byte == '\n' ? 2 : byte == '\r' ? 1 : 0;
            break;
        default:
            *state = byte == '\r' ? 1 : 0;
        }
    }
    return -1;
}

// The message outgrew the window: everything read is dropped at once until
// the end line, so the client can finish and hear why.
QELError sDrain(QELProxySMTPContext* smtp)
{
    QELProxyData* window = smtp->mail.clientData;
    u8 state = 2; // the cursor stands at the start of the line that did not fit
    for (;;) {
        const u8* data = window->buffer + window->dataOffset;
        const i64 end = sScanForEnd(data + window->cursor, window->dataLength - window->cursor, &state);
        if (end >= 0) {
            window->cursor += static_cast<u64>(end);
            break;
        }
        window->cursor = window->dataLength;
        QELProxyMailConsumeReadBuffer(&smtp->mail, kClient);
        QELError err = sKeepAlive(smtp);
        if (err == kQELError_NoErr)
            err = QELProxyMailReadStep(&smtp->mail, kClient);
        if (err != kQELError_NoErr)
            return err;
    }
    QELProxyMailConsumeReadBuffer(&smtp->mail, kClient);
    char text[80];
    std::snprintf(text, sizeof text, "552 Too much mail data (limit is %lu bytes)",
                  static_cast<unsigned long>(smtp->mail.maxMessageSize));
    return QELProxySMTPFinishTransactionText(smtp, text);
}

// Reads up to the end line; `endLine` gets its start. A stuffed dot leaves
// the window at once, so the message stands unstuffed in it.
QELError sReadMessage(QELProxySMTPContext* smtp, u64* endLine, bool* drained)
{
    for (;;) {
        QELError err = sKeepAlive(smtp);
        QELProxyMailMatch end{}, stuffed{};
        if (err == kQELError_NoErr)
            err = QELProxyMailMatchReadByteStuffedLine(&smtp->mail, kClient, &end, &stuffed);
        if (err == kQELError_BufferTooSmall) {
            *drained = true;
            return sDrain(smtp);
        }
        if (err != kQELError_NoErr)
            return err;
        if (stuffed.start >= 0)
            QELProxyDataDeleteFromOffset(smtp->mail.clientData, static_cast<u64>(stuffed.start), 1);
        if (end.start >= 0) {
            *endLine = static_cast<u64>(end.start);
            return kQELError_NoErr;
        }
    }
}

// RSET on the server (the MAIL and RCPT relayed to validate them are
// dropped there), then 354 to the client.
QELError sStart(QELProxySMTPContext* smtp, bool* refused)
{
    QELError err = QELProxySMTPSendServer(smtp, "RSET\r\n");
    QELProxyMailMatch reply{};
    if (err == kQELError_NoErr)
        err = QELProxySMTPReadServerReply(smtp, &reply, 0);
    if (err != kQELError_NoErr)
        return err;
    if (!QELProxySMTPReplyIs(smtp, reply, '2')) {
        *refused = true;
        return QELProxySMTPFinishTransactionText(
            smtp, "451 Requested action aborted: proxied server failed to RSET");
    }
    static const char kGoAhead[] = "354 Start mail input; end with <CRLF>.<CRLF>\r\n";
    err = QELProxyMailSendBufferFlush(&smtp->mail, kQELProxyDirection_ToClient, kGoAhead,
                                      sizeof kGoAhead - 1);
    QELProxyMailConsumeReadBuffer(&smtp->mail, kClient);
    QELProxyMailConsumeReadBuffer(&smtp->mail, kQELProxyDirection_FromServer);
    return err;
}

QELError sHandle(QELProxySMTPContext* smtp)
{
    smtp->lastServerActivity = sNow();
    QELError err = QELProxyMailMatchPCREReadLine(
        &smtp->mail, kClient, QELProxySMTPPattern(kQELProxySMTPPattern_DATARest), nullptr);
    if (err != kQELError_NoErr)
        return err;
    ++smtp->usedTransfers;
    _qelProxyLogDebug(&smtp->mail.header, "reading message data from client");
    bool stop = false;
    err = sStart(smtp, &stop);
    u64 endLine = 0;
    // The message is the user's mail before it is secured: from here to the
    // end of the command, the traffic log shows lengths, never its bytes.
    if (err == kQELError_NoErr && !stop)
        QELProxyMailSetCredentialMark(&smtp->mail, 1);
    if (err == kQELError_NoErr && !stop)
        err = sReadMessage(smtp, &endLine, &stop);
    if (err != kQELError_NoErr || stop)
        return err;
    QELProxySMTPArmStoreAndProxy(smtp, sNow());
    return QELProxySMTPProcessTransaction(smtp, QELProxyMailDataStart(&smtp->mail, kClient),
                                          static_cast<u32>(endLine));
}

} // namespace

QELError QELProxySMTPHandleDATA(QELProxySMTPContext* smtp)
{
    const QELError err = sHandle(smtp);
    // Whatever happened to the message, its transaction ends with DATA.
    QELProxySMTPDropTransaction(smtp);
    if (err != kQELError_NoErr && err != kQELError_MatchNotFound)
        _qelProxyLogCriticalQELError(&smtp->mail.header, err, "error reading/processing message");
    return err;
}
