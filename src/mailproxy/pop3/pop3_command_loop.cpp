// One client command: its word, the check of the session's state, the
// command's handler, and the one reply every failure becomes. The relayed
// commands NOOP and QUIT and the client's STLS are here too.
#include "core/buffers/byte_window.h"
#include "core/log/logging.h"
#include "core/result_codes.h"
#include "core/service/event_dispatch.h"
#include "mailproxy/common/mail_formatted_send.h"
#include "mailproxy/common/mail_line_end.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/common/mail_pcre_read.h"
#include "mailproxy/common/start_tls.h"
#include "mailproxy/pop3/pop3_patterns.h"
#include "mailproxy/pop3/pop3_session.h"

namespace {

constexpr u8 kClient = kQELProxyDirection_FromClient;
// Over-long client lines a session survives: the third ends it.
constexpr u8 kMaxLongLines = 3;

QELError sSendClient(QELProxyPOP3Context* pop3, const char* text)
{
    return QELProxyMailSendFormattedNoFlush(&pop3->mail, kQELProxyDirection_ToClient, "%s", text);
}

// The rest of a command that takes no argument.
QELError sMatchEndOfLine(QELProxyPOP3Context* pop3, u32 pattern)
{
    return QELProxyMailMatchPCREReadLine(&pop3->mail, kClient, QELProxyPOP3Pattern(pattern),
                                         nullptr);
}

// Logs a client line the session could not read, by its length only while
// it may hold a credential.
void sLogClientLine(QELProxyPOP3Context* pop3, const char* what, const QELProxyMailMatch& line)
{
    const u32 length = QELProxyPOP3RangeLength(line);
    const u32 shown = length >= 2 ? length - 2 : length;
    if (pop3->credentialLine)
        _qelProxyLogCritical(&pop3->mail.header, "%s: <%u bytes withheld>", what, unsigned{shown});
    else
        _qelProxyLogCritical(&pop3->mail.header, "%s: %b", what,
                             QELProxyPOP3RangeBytes(pop3, kClient, line), shown);
}

// Event 53 with nothing but its side: a command that needs a login came
// before one.
QELError sRaiseLoginRequired(QELProxyPOP3Context* pop3)
{
    QELProxyEvent event{};
    event.type = kQELProxyEvent_Authentication;
    event.context = &pop3->mail.header;
    event.data.authentication.side = kQELProxyDirection_FromClient;
    return QELProxyLibCallEventHandler(&pop3->mail.header, pop3->mail.header.handler,
                                       pop3->mail.header.userValue, &event);
}

bool sAllowed(u8 state, u32 code)
{
    switch (state) {
    case kQELProxyPOP3State_STLSRequired:
        return code == kQELProxyPOP3Command_QUIT || code == kQELProxyPOP3Command_CAPA ||
               code == kQELProxyPOP3Command_STLS;
    case kQELProxyPOP3State_Authorization:
        return code == kQELProxyPOP3Command_USER || code == kQELProxyPOP3Command_QUIT ||
               code == kQELProxyPOP3Command_APOP || code == kQELProxyPOP3Command_CAPA ||
               code == kQELProxyPOP3Command_AUTH || code == kQELProxyPOP3Command_STLS;
    case kQELProxyPOP3State_Transaction:
        return (code >= kQELProxyPOP3Command_RETR && code <= kQELProxyPOP3Command_LIST) ||
               code == kQELProxyPOP3Command_QUIT || code == kQELProxyPOP3Command_CAPA ||
               code == kQELProxyPOP3Command_NOOP || code == kQELProxyPOP3Command_RSET ||
               code == kQELProxyPOP3Command_OVID;
    default:
        return false;
    }
}

// The refusal of a command not allowed now, or null.
QELError sRefusal(QELProxyPOP3Context* pop3, u32 code, const char** reply)
{
    const QELProxyMailContext* mail = &pop3->mail;
    *reply = nullptr;
    if (code == kQELProxyPOP3Command_UIDL && !pop3->uidlSupported)
        *reply = "-ERR UIDL command not supported\r\n";
    else if (code == kQELProxyPOP3Command_STLS && mail->tlsUpWithClient)
        *reply = "-ERR Bad sequence of commands (TLS session already established)\r\n";
    else if (code == kQELProxyPOP3Command_STLS && mail->tlsWithClient == kQELProxyMailTLS_DontAllow)
        *reply = "-ERR Bad sequence of commands (TLS not allowed)\r\n";
    else if ((code == kQELProxyPOP3Command_AUTH || code == kQELProxyPOP3Command_USER ||
              code == kQELProxyPOP3Command_APOP) &&
             pop3->mechanism != 0)
        *reply = "-ERR Bad sequence of commands (already authenticated)\r\n";
    else if (sAllowed(mail->state, code))
        return kQELError_NoErr;
    else if (mail->state == kQELProxyPOP3State_STLSRequired)
        *reply = "-ERR Must issue a STLS command first\r\n";
    else if (mail->state == kQELProxyPOP3State_Authorization) {
        const QELError answer = sRaiseLoginRequired(pop3);
        if (answer != kQELError_NoErr)
            return answer;
        *reply = "-ERR Authentication required\r\n";
    } else if (mail->state == kQELProxyPOP3State_Transaction)
        *reply = "-ERR Bad sequence of commands\r\n";
    else
        *reply = "-ERR Bad sequence of commands (unknown state)\r\n";
    return kQELError_NoErr;
}

// Refuses a command not allowed now (the code becomes 0) and drops the rest
// of its line. The rest goes also when the host refused the event, so it is
// never read as a command of its own.
QELError sCheckStateForCommand(QELProxyPOP3Context* pop3, u32* code)
{
    const char* reply = nullptr;
    const QELError err = sRefusal(pop3, *code, &reply);
    if (err == kQELError_NoErr && reply == nullptr)
        return kQELError_NoErr;
    *code = 0;
    QELError sent = reply != nullptr ? sSendClient(pop3, reply) : err;
    if (sent == kQELError_NoErr || err != kQELError_NoErr) {
        const QELError taken = QELProxyPOP3TakeRestOfLine(pop3, nullptr);
        if (sent == kQELError_NoErr)
            sent = taken;
    }
    return sent;
}

QELError sHandleNOOP(QELProxyPOP3Context* pop3)
{
    QELError err = sMatchEndOfLine(pop3, kQELProxyPOP3Pattern_NOOP);
    if (err == kQELError_NoErr) {
        _qelProxyLogDebug(&pop3->mail.header, "handling noop from client");
        err = QELProxyPOP3ForwardCommand(pop3);
    }
    if (err == kQELError_NoErr)
        err = QELProxyPOP3ReadServerReply(pop3, 1, nullptr);
    _qelProxyLogCriticalIfQELError(&pop3->mail.header, err, "problems handling noop from client");
    return err;
}

QELError sHandleQUIT(QELProxyPOP3Context* pop3)
{
    QELError err = sMatchEndOfLine(pop3, kQELProxyPOP3Pattern_QUIT);
    if (err != kQELError_NoErr)
        return err;
    _qelProxyLogDebug(&pop3->mail.header, "shutting down client connection");
    err = QELProxyPOP3ForwardCommand(pop3);
    if (err == kQELError_NoErr)
        err = QELProxyPOP3ReadServerReply(pop3, 1, nullptr);
    if (pop3->uidlSupported && pop3->mail.state == kQELProxyPOP3State_Transaction)
        QELProxyPOP3CloseMessageList(pop3);
    pop3->mail.state = kQELProxyMailStateClosing;
    return err;
}

QELError sHandleSTLS(QELProxyPOP3Context* pop3)
{
    QELProxyMailContext* mail = &pop3->mail;
    QELError err = sMatchEndOfLine(pop3, kQELProxyPOP3Pattern_STLS);
    if (err != kQELError_NoErr)
        return err;
    _qelProxyLogDebug(&mail->header, "starting TLS with client");
    if (QELProxyMailPendingBytes(mail, kClient) > 0) {
        // Whatever followed STLS was sent in clear and must not pass for
        // what the client says under TLS.
        QELProxyMailDiscardPending(mail, kClient);
        mail->state = kQELProxyMailStateClosing;
        err = kQELError_StartTLSFailed;
    } else {
        err = sSendClient(pop3, "+OK Begin TLS negotiation\r\n");
        if (err == kQELError_NoErr)
            err = QELProxyMailStartTLS(mail, kQELProxyDirection_ToClient);
        mail->state = err == kQELError_NoErr ? kQELProxyPOP3State_Authorization
                                             : kQELProxyMailStateClosing;
    }
    if (err != kQELError_NoErr && !IsQELNetworkError(err))
        _qelProxyLogCriticalQELError(&mail->header, err, "problems starting TLS with client%s",
                                     mail->state == kQELProxyMailStateClosing ? "...disconnecting"
                                                                              : "");
    return err;
}

QELError sDispatch(QELProxyPOP3Context* pop3, u32 code)
{
    switch (code) {
    case kQELProxyPOP3Command_RETR:
    case kQELProxyPOP3Command_DELE:
    case kQELProxyPOP3Command_TOP:
    case kQELProxyPOP3Command_UIDL:
    case kQELProxyPOP3Command_STAT:
    case kQELProxyPOP3Command_LIST:
    case kQELProxyPOP3Command_RSET:
        return QELProxyPOP3HandleListCommand(pop3, code);
    case kQELProxyPOP3Command_USER: return QELProxyPOP3HandleUSERCommand(pop3);
    case kQELProxyPOP3Command_QUIT: return sHandleQUIT(pop3);
    case kQELProxyPOP3Command_APOP: return QELProxyPOP3HandleAPOPCommand(pop3);
    case kQELProxyPOP3Command_CAPA: return QELProxyPOP3HandleCAPACommand(pop3);
    case kQELProxyPOP3Command_AUTH: return QELProxyPOP3HandleAUTHCommand(pop3);
    case kQELProxyPOP3Command_STLS: return sHandleSTLS(pop3);
    case kQELProxyPOP3Command_NOOP: return sHandleNOOP(pop3);
    case kQELProxyPOP3Command_OVID: return QELProxyPOP3HandleOVIDCommand(pop3);
    default:
        _qelProxyLogCritical(&pop3->mail.header, "returned impossible command value");
        return kQELError_MatchNotFound;
    }
}

// The one reply a failed command gets. A network failure ends the session
// quietly: the peer is gone, and a reply would only fail again.
QELError sMapResult(QELProxyPOP3Context* pop3, QELError err)
{
    QELProxyMailContext* mail = &pop3->mail;
    if (err == kQELError_NoErr)
        return err;
    if (err == kQELError_MatchNotFound) {
        QELProxyMailMatch rest{};
        QELError taken = QELProxyPOP3TakeRestOfLine(pop3, &rest);
        if (taken == kQELError_NoErr)
            sLogClientLine(pop3, "unrecognized command parameters", rest);
        else if (IsQELNetworkError(taken) || taken == kQELError_BufferTooSmall)
            return sMapResult(pop3, taken);
        return sSendClient(pop3, "-ERR Syntax error in parameters or arguments\r\n");
    }
    if (IsQELNetworkError(err)) {
        mail->state = kQELProxyMailStateClosing;
        return kQELError_NoErr;
    }
    // A line that outgrew the window can be neither read nor skipped.
    if (err == kQELError_BufferTooSmall)
        mail->state = kQELProxyMailStateClosing;
    _qelProxyLogDebug(&mail->header, "problems processing client command (error %d)", err);
    return sSendClient(pop3, mail->state == kQELProxyMailStateClosing
                                 ? kQELProxyPOP3ClosingReply
                                 : "-ERR Requested action aborted: error in processing\r\n");
}

QELError sReadCommand(QELProxyPOP3Context* pop3, u32* code)
{
    _qelProxyLogDebug(&pop3->mail.header, "reading command from client");
    QELProxyMailMatch word{};
    const QELError err = QELProxyMailMatchPCREReadLine(
        &pop3->mail, kClient, QELProxyPOP3Pattern(kQELProxyPOP3Pattern_Command), "i:1", &word,
        nullptr);
    *code = err == kQELError_NoErr && word.start >= 0 ? word.group : 0;
    return err;
}

QELError sHandleUnrecognized(QELProxyPOP3Context* pop3)
{
    QELProxyMailMatch line{};
    const QELError err = QELProxyPOP3TakeRestOfLine(pop3, &line);
    if (err != kQELError_NoErr)
        return err;
    sLogClientLine(pop3, "unrecognized command", line);
    return sSendClient(pop3, "-ERR Syntax error, command unrecognized\r\n");
}

// A client line over the bound is refused before it ends, then skipped to
// its CR LF without being kept; each further bound's worth of bytes without
// a CR LF counts as another over-long line, and the third ends the session.
QELError sLineTooLong(QELProxyPOP3Context* pop3)
{
    QELProxyMailContext* mail = &pop3->mail;
    mail->longLineSide = 0;
    QELError err = sSendClient(pop3, "-ERR line too long\r\n");
    while (err == kQELError_NoErr) {
        if (++pop3->longLines >= kMaxLongLines) {
            mail->state = kQELProxyMailStateClosing;
            return sSendClient(pop3, kQELProxyPOP3ClosingReply);
        }
        err = QELProxyMailSkipLine(mail, kClient);
        if (err != kQELError_TooLarge)
            return err;
        err = kQELError_NoErr;
    }
    return err;
}

} // namespace

QELError QELProxyPOP3HandleClientCommand(QELProxyPOP3Context* pop3)
{
    QELProxyMailContext* mail = &pop3->mail;
    pop3->credentialLine = 0;
    pop3->lineAwaited = 0;
    mail->longLineSide = 0;
    u32 code = 0;
    QELError err = sReadCommand(pop3, &code);
    if (err == kQELError_MatchNotFound)
        err = sHandleUnrecognized(pop3);
    else if (err == kQELError_NoErr) {
        err = sCheckStateForCommand(pop3, &code);
        if (err == kQELError_NoErr && code != 0)
            err = sDispatch(pop3, code);
    }
    if (err == kQELError_TooLarge && mail->longLineSide == kClient)
        err = sLineTooLong(pop3);
    err = sMapResult(pop3, err);
    pop3->credentialLine = 0;
    QELProxyMailConsumeReadBuffer(mail, kQELProxyDirection_FromServer);
    QELProxyMailConsumeReadBuffer(mail, kClient);
    return err;
}
