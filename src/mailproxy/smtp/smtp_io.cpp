// Reading server replies and client lines of an SMTP session, and the sends
// that answer a command.
#include "mailproxy/smtp/smtp_io.h"

#include <cstdarg>

#include "core/buffers/byte_window.h"
#include "core/log/logging.h"
#include "mailproxy/common/mail_formatted_send.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/common/mail_pcre_read.h"
#include "mailproxy/smtp/smtp_patterns.h"

namespace {

constexpr u8 kServer = kQELProxyDirection_FromServer;
constexpr u8 kClient = kQELProxyDirection_FromClient;

// One reply line: the last-line form first, then the continued form.
QELError sReadReplyLine(QELProxyMailContext* mail, bool* last)
{
    u8 noMore = 0;
    QELError err = QELProxyMailMatchPCREReadLine(
        mail, kServer, QELProxySMTPPattern(kQELProxySMTPPattern_ReplyLast), "b:noMore", &noMore,
        nullptr);
    if (err == kQELError_NoErr) {
        // "250\r\n" carries no mark at all and ends the reply too.
        *last = true;
        return err;
    }
    if (err != kQELError_MatchNotFound)
        return err;
    u8 more = 0;
    err = QELProxyMailMatchPCREReadLine(mail, kServer,
                                        QELProxySMTPPattern(kQELProxySMTPPattern_ReplyContinued),
                                        "b:more", &more, nullptr);
    *last = more == 0;
    return err;
}

} // namespace

QELError QELProxySMTPReadServerReply(QELProxySMTPContext* smtp, QELProxyMailMatch* reply,
                                     u8 forward)
{
    QELProxyMailContext* mail = &smtp->mail;
    QELProxyMailMatch range{};
    QELProxyMailSaveCursor(mail, kServer, &range);
    QELError err = kQELError_NoErr;
    for (bool last = false; !last && err == kQELError_NoErr;)
        err = sReadReplyLine(mail, &last);
    if (err != kQELError_NoErr) {
        mail->serverData->cursor = static_cast<u64>(range.start);
        return err;
    }
    range.end = static_cast<i64>(mail->serverData->cursor);
    const u8* bytes = QELProxySMTPBytes(smtp, kServer, range);
    const u32 length = QELProxySMTPLength(range);
    if (forward) {
        err = QELProxyMailSendBufferFlush(mail, kQELProxyDirection_ToClient, bytes, length);
        if (err != kQELError_NoErr)
            return err;
        if (length > 0 && bytes[0] != '3')
            smtp->replySent = 1;
    }
    if (reply != nullptr)
        *reply = range;
    _qelProxyLogDebug(&mail->header, "read server reply: %b", bytes, length);
    return kQELError_NoErr;
}

bool QELProxySMTPReplyIs(QELProxySMTPContext* smtp, const QELProxyMailMatch& reply, char digit)
{
    return QELProxySMTPLength(reply) > 0 && QELProxySMTPBytes(smtp, kServer, reply)[0] == digit;
}

QELError QELProxySMTPReadRestOfLine(QELProxySMTPContext* smtp, QELProxyMailMatch* rest)
{
    return QELProxyMailReadLine(&smtp->mail, kClient, rest, 1, 1);
}

bool QELProxySMTPInsideClientLine(QELProxySMTPContext* smtp)
{
    const QELProxyData* window = smtp->mail.clientData;
    if (window == nullptr || window->cursor == 0)
        return false;
    const u8* data = window->buffer + window->dataOffset;
    return window->cursor < 2 || data[window->cursor - 2] != '\r' ||
           data[window->cursor - 1] != '\n';
}

const u8* QELProxySMTPBytes(QELProxySMTPContext* smtp, u8 side, const QELProxyMailMatch& range)
{
    return QELProxyMailDataStart(&smtp->mail, side) + (range.start > 0 ? range.start : 0);
}

u32 QELProxySMTPLength(const QELProxyMailMatch& range)
{
    return range.start >= 0 && range.end > range.start ? static_cast<u32>(range.end - range.start)
                                                       : 0;
}

QELError QELProxySMTPRelayClientLine(QELProxySMTPContext* smtp)
{
    QELProxyMailContext* mail = &smtp->mail;
    const u32 length = static_cast<u32>(mail->clientData->cursor);
    return QELProxyMailSendBufferFlush(mail, kQELProxyDirection_ToServer,
                                       QELProxyMailDataStart(mail, kClient), length);
}

QELError QELProxySMTPReply(QELProxySMTPContext* smtp, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const QELError err =
        QELProxyMailSendFormattedvFlush(&smtp->mail, kQELProxyDirection_ToClient, format, args);
    va_end(args);
    smtp->replySent = 1;
    return err;
}

QELError QELProxySMTPSendServer(QELProxySMTPContext* smtp, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const QELError err =
        QELProxyMailSendFormattedvFlush(&smtp->mail, kQELProxyDirection_ToServer, format, args);
    va_end(args);
    return err;
}
