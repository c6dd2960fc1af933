// The SMTP command loop's body: the command word, the state table, the
// handler, and the one reply every command gets.
#include "mailproxy/smtp/smtp_command_loop.h"

#include "core/log/logging.h"
#include "core/result_codes.h"
#include "mailproxy/common/mail_line_end.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_pcre_read.h"
#include "mailproxy/common/mail_traffic_log.h"
#include "mailproxy/smtp/smtp_events.h"
#include "mailproxy/smtp/smtp_handlers.h"
#include "mailproxy/smtp/smtp_io.h"
#include "mailproxy/smtp/smtp_patterns.h"
#include "mailproxy/smtp/smtp_test_seams.h"

namespace {

constexpr u8 kClient = kQELProxyDirection_FromClient;
// Over-long client lines a session survives: the third ends it.
constexpr u8 kMaxLongLines = 3;

u32 sBit(u32 code)
{
    return 1u << code;
}

// The commands each state accepts, and the refusal of the others.
struct StateRule {
    u8 state;
    u32 accepted;
    const char* refusal;
};

constexpr u32 kCommon = (1u << kQELProxySMTPCommand_RSET) | (1u << kQELProxySMTPCommand_NOOP) |
                        (1u << kQELProxySMTPCommand_QUIT) | (1u << kQELProxySMTPCommand_EHLO) |
                        (1u << kQELProxySMTPCommand_HELO);

const StateRule kRules[] = {
    {kQELProxySMTPState_NeedTLS,
     (1u << kQELProxySMTPCommand_NOOP) | (1u << kQELProxySMTPCommand_QUIT) |
         (1u << kQELProxySMTPCommand_STARTTLS) | (1u << kQELProxySMTPCommand_EHLO),
     "530 Must issue a STARTTLS command first\r\n"},
    {kQELProxySMTPState_NeedEHLO, kCommon,
     "503 Bad sequence of commands (need a EHLO first)\r\n"},
    {kQELProxySMTPState_NeedAUTH,
     kCommon | (1u << kQELProxySMTPCommand_AUTH) | (1u << kQELProxySMTPCommand_STARTTLS),
     "530 Authentication required\r\n"},
    // Only RCPT and DATA are refused here.
    {kQELProxySMTPState_Ready,
     kCommon | (1u << kQELProxySMTPCommand_MAIL) | (1u << kQELProxySMTPCommand_AUTH) |
         (1u << kQELProxySMTPCommand_STARTTLS) | (1u << kQELProxySMTPCommand_OVID),
     "503 Bad sequence of commands (need a MAIL first)\r\n"},
    // Only MAIL and AUTH are refused here.
    {kQELProxySMTPState_InMail,
     kCommon | (1u << kQELProxySMTPCommand_RCPT) | (1u << kQELProxySMTPCommand_STARTTLS) |
         (1u << kQELProxySMTPCommand_OVID) | (1u << kQELProxySMTPCommand_DATA),
     "503 Bad sequence of commands (need a RSET first)\r\n"},
};

// The refusal of `code` in the session as it stands, or null when the
// command may run.
const char* sRefusal(const QELProxySMTPContext* smtp, u32 code)
{
    const QELProxyMailContext& mail = smtp->mail;
    if (code == kQELProxySMTPCommand_AUTH) {
        if (smtp->mechanism != kQELProxyAuthMechanism_None)
            return "503 Bad sequence of commands (already authenticated)\r\n";
        const u8 option = QELProxySMTPAuthOptionNow(smtp);
        if (option == kQELProxySMTPAuth_DontAllow)
            return "503 Bad sequence of commands (authentication not allowed)\r\n";
        if (option == kQELProxySMTPAuth_AllowWithTLS && !mail.tlsUpWithClient)
            return "503 Bad sequence of commands (requires TLS)\r\n";
    } else if (code == kQELProxySMTPCommand_STARTTLS) {
        if (mail.tlsWithClient == kQELProxyMailTLS_DontAllow)
            return "503 Bad sequence of commands (TLS not allowed)\r\n";
        if (mail.tlsUpWithClient)
            return "503 Bad sequence of commands (TLS session already established)\r\n";
    }
    for (const StateRule& rule : kRules) {
        if (rule.state != mail.state)
            continue;
        if (!(rule.accepted & sBit(code)))
            return rule.refusal;
        if (code == kQELProxySMTPCommand_DATA &&
            (smtp->transaction == nullptr || smtp->transaction->recipientCount == 0))
            return "503 Bad sequence of commands (need a RCPT first)\r\n";
        return nullptr;
    }
    return "503 Bad sequence of commands (unknown state)\r\n";
}

QELError sDispatch(QELProxySMTPContext* smtp, u32 code)
{
    if (QELProxySMTPTestHandlerResult) {
        if (const QELError injected = QELProxySMTPTestHandlerResult(code))
            return injected;
    }
    switch (code) {
    case kQELProxySMTPCommand_RCPT:
        return QELProxySMTPHandleRCPT(smtp);
    case kQELProxySMTPCommand_MAIL:
        return QELProxySMTPHandleMAIL(smtp);
    case kQELProxySMTPCommand_DATA:
        return QELProxySMTPHandleDATA(smtp);
    case kQELProxySMTPCommand_RSET:
        return QELProxySMTPHandleRSET(smtp);
    case kQELProxySMTPCommand_NOOP:
        return QELProxySMTPHandleNOOP(smtp);
    case kQELProxySMTPCommand_QUIT:
        return QELProxySMTPHandleQUIT(smtp);
    case kQELProxySMTPCommand_AUTH:
        return QELProxySMTPHandleAUTH(smtp);
    case kQELProxySMTPCommand_STARTTLS:
        return QELProxySMTPHandleSTARTTLS(smtp);
    case kQELProxySMTPCommand_EHLO:
        return QELProxySMTPHandleEHLO(smtp);
    case kQELProxySMTPCommand_HELO:
        return QELProxySMTPHandleHELO(smtp);
    case kQELProxySMTPCommand_OVID:
        return QELProxySMTPHandleOVID(smtp);
    default:
        return kQELError_BadParameters;
    }
}

// Reads what is left of the command's line, when the command stopped inside
// it: the tail is never taken as the next command, and a line already read
// to its end leaves the next pipelined command alone.
QELError sFinishLine(QELProxySMTPContext* smtp, const char* logFormat, bool whole = false)
{
    if (!whole && !QELProxySMTPInsideClientLine(smtp))
        return kQELError_NoErr;
    QELProxyMailMatch rest{};
    const QELError err = QELProxySMTPReadRestOfLine(smtp, &rest);
    if (err != kQELError_NoErr || logFormat == nullptr)
        return err;
    const u32 length = QELProxySMTPLength(rest);
    if (smtp->mail.credentialMark)
        _qelProxyLogDebug(&smtp->mail.header, "%s<%u bytes withheld>", logFormat,
                          unsigned{length});
    else
        _qelProxyLogDebug(&smtp->mail.header, "%s%b", logFormat,
                          QELProxySMTPBytes(smtp, kClient, rest), length);
    return err;
}

QELError sUnrecognized(QELProxySMTPContext* smtp)
{
    QELError err = sFinishLine(smtp, "unrecognized command: ", true);
    if (err == kQELError_NoErr && !smtp->replySent)
        err = QELProxySMTPReply(smtp, "500 Syntax error, command unrecognized\r\n");
    return err;
}

// State 3 asks the host first: it may know the user by other means.
QELError sRefuse(QELProxySMTPContext* smtp, const char* refusal)
{
    QELError err = kQELError_NoErr;
    if (smtp->mail.state == kQELProxySMTPState_NeedAUTH)
        err = QELProxySMTPRaiseAuthentication(smtp, nullptr, 0, kQELProxyAuthMechanism_None,
                                              nullptr, 0);
    if (err == kQELError_NoErr)
        err = QELProxySMTPReply(smtp, "%s", refusal);
    const QELError read = sFinishLine(smtp, nullptr);
    return err != kQELError_NoErr ? err : read;
}

QELError sRunCommand(QELProxySMTPContext* smtp)
{
    QELProxyMailMatch command{};
    QELError err = QELProxyMailMatchPCREReadLine(
        &smtp->mail, kClient, QELProxySMTPPattern(kQELProxySMTPPattern_Command), "i:1", &command,
        nullptr);
    if (err == kQELError_MatchNotFound)
        return sUnrecognized(smtp);
    if (err != kQELError_NoErr)
        return err;
    const u32 code = command.group;
    if (const char* refusal = sRefusal(smtp, code))
        return sRefuse(smtp, refusal);
    err = sDispatch(smtp, code);
    if (err == kQELError_MatchNotFound) {
        err = sFinishLine(smtp, "unrecognized command parameters: ");
        if (err == kQELError_NoErr && !smtp->replySent)
            err = QELProxySMTPReply(smtp, "501 Syntax error in parameters or arguments\r\n");
    }
    return err;
}

// Step 6: what the client hears about an error no reply answered yet.
QELError sAnswerError(QELProxySMTPContext* smtp, QELError err)
{
    QELProxyMailContext* mail = &smtp->mail;
    if (IsQELNetworkError(err)) {
        mail->state = kQELProxyMailStateClosing;
        return kQELError_NoErr;
    }
    _qelProxyLogDebug(&mail->header, "problems processing client command (error %d)", int{err});
    if (smtp->replySent)
        return kQELError_NoErr;
    err = sFinishLine(smtp, nullptr);
    if (err != kQELError_NoErr)
        return err;
    if (mail->state == kQELProxyMailStateClosing)
        return QELProxySMTPReply(
            smtp, "421 %s QEL Tesserand service not available, closing transmission channel\r\n",
            mail->hostName);
    return QELProxySMTPReply(smtp, "451 Requested action aborted: error in processing\r\n");
}

// Counts one over-long client line; at the last one the session ends with
// the reason.
QELError sCountLongLine(QELProxySMTPContext* smtp, bool* last)
{
    *last = ++smtp->longLines >= kMaxLongLines;
    if (!*last)
        return kQELError_NoErr;
    smtp->mail.state = kQELProxyMailStateClosing;
    return QELProxySMTPReply(
        smtp, "421 4.7.0 %s Too many long lines, closing transmission channel\r\n",
        smtp->mail.hostName);
}

// A client line over the bound is refused before it ends, then skipped to
// its CR LF without being kept; each further bound's worth of bytes without
// a CR LF counts as another over-long line.
QELError sLineTooLong(QELProxySMTPContext* smtp)
{
    QELProxyMailContext* mail = &smtp->mail;
    mail->longLineSide = 0;
    _qelProxyLogDebug(&mail->header, "client line longer than %lu bytes",
                      static_cast<unsigned long>(kQELProxyMailMaxLineLength));
    QELError err = QELProxySMTPReply(smtp, "500 5.5.2 Line too long\r\n");
    for (bool last = false; err == kQELError_NoErr;) {
        err = sCountLongLine(smtp, &last);
        if (last || err != kQELError_NoErr)
            return err;
        err = QELProxyMailSkipLine(mail, kClient);
        if (err != kQELError_TooLarge)
            return err;
        err = kQELError_NoErr;
    }
    return err;
}

} // namespace

QELError QELProxySMTPHandleCommand(QELProxySMTPContext* smtp)
{
    QELProxyMailContext* mail = &smtp->mail;
    _qelProxyLogDebug(&mail->header, "reading command from client");
    smtp->replySent = 0;
    mail->longLineSide = 0;
    QELError err = sRunCommand(smtp);
    if (err == kQELError_TooLarge && mail->longLineSide == kClient)
        err = sLineTooLong(smtp);
    if (err != kQELError_NoErr) {
        err = sAnswerError(smtp, err);
        if (IsQELNetworkError(err)) {
            mail->state = kQELProxyMailStateClosing;
            err = kQELError_NoErr;
        }
    }
    QELProxyMailSetCredentialMark(mail, 0);
    QELProxyMailConsumeReadBuffer(mail, kClient);
    QELProxyMailConsumeReadBuffer(mail, kQELProxyDirection_FromServer);
    return err;
}
