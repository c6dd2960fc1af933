// Reading the server's status lines, forwarding the client's lines, and the
// ranges of a read window that both hand around.
#include <cctype>

#include "core/buffers/byte_window.h"
#include "core/log/logging.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/common/mail_patterns.h"
#include "mailproxy/common/mail_pcre_read.h"
#include "mailproxy/pop3/pop3_patterns.h"
#include "mailproxy/pop3/pop3_session.h"

const char kQELProxyPOP3ClosingReply[] =
    "-ERR QEL Tesserand service not available, closing transmission channel\r\n";

const u8* QELProxyPOP3RangeBytes(QELProxyPOP3Context* pop3, u8 side,
                                 const QELProxyMailMatch& range)
{
    if (range.start < 0)
        return nullptr;
    return QELProxyMailDataStart(&pop3->mail, side) + range.start;
}

u32 QELProxyPOP3RangeLength(const QELProxyMailMatch& range)
{
    return range.start < 0 || range.end < range.start ? 0
                                                       : static_cast<u32>(range.end - range.start);
}

QELError QELProxyPOP3ReadServerReply(QELProxyPOP3Context* pop3, u8 relay, bool* positive,
                                     QELProxyMailMatch* line)
{
    QELProxyMailMatch reply{};
    const QELError err = QELProxyMailMatchPCREReadLine(
        &pop3->mail, kQELProxyDirection_FromServer,
        QELProxyPOP3Pattern(kQELProxyPOP3Pattern_SingleLine), "m:*", &reply, nullptr);
    if (err != kQELError_NoErr)
        return err;
    const u8* bytes = QELProxyPOP3RangeBytes(pop3, kQELProxyDirection_FromServer, reply);
    const u32 length = QELProxyPOP3RangeLength(reply);
    _qelProxyLogDebug(&pop3->mail.header, "read server reply: %b", bytes, length);
    if (positive != nullptr)
        *positive = length > 0 && std::toupper(bytes[0]) == '+';
    if (line != nullptr)
        *line = reply;
    if (!relay)
        return kQELError_NoErr;
    return QELProxyMailSendBufferNoFlush(&pop3->mail, kQELProxyDirection_ToClient, bytes, length);
}

QELError QELProxyPOP3ForwardCommand(QELProxyPOP3Context* pop3)
{
    const QELProxyData* window = pop3->mail.clientData;
    return QELProxyMailSendBufferFlush(&pop3->mail, kQELProxyDirection_ToServer,
                                       QELProxyMailDataStart(&pop3->mail,
                                                             kQELProxyDirection_FromClient),
                                       static_cast<u32>(window->cursor));
}

QELError QELProxyPOP3ForwardRange(QELProxyPOP3Context* pop3, const QELProxyMailMatch& range)
{
    return QELProxyMailSendBufferFlush(
        &pop3->mail, kQELProxyDirection_ToServer,
        QELProxyPOP3RangeBytes(pop3, kQELProxyDirection_FromClient, range),
        QELProxyPOP3RangeLength(range));
}

QELError QELProxyPOP3TakeRestOfLine(QELProxyPOP3Context* pop3, QELProxyMailMatch* line)
{
    QELProxyMailMatch rest{};
    const QELProxyData* window = pop3->mail.clientData;
    const u8* data = QELProxyMailDataStart(&pop3->mail, kQELProxyDirection_FromClient);
    QELError err = kQELError_NoErr;
    if (!pop3->lineAwaited && window->cursor >= 2 && data[window->cursor - 2] == '\r' &&
        data[window->cursor - 1] == '\n')
        QELProxyMailSaveCursor(&pop3->mail, kQELProxyDirection_FromClient, &rest);
    else
        err = QELProxyMailMatchReadLine(&pop3->mail, kQELProxyDirection_FromClient,
                                        &gQELProxyMailLineRegEx, 0, "%0m", &rest);
    if (line != nullptr)
        *line = rest;
    return err;
}
