// AUTH: the client's SASL exchange relayed to the server line by line, the
// credentials kept when the server accepts them, and the host told who
// logged in (or tried to). The whole exchange runs under the credential
// mark; the command loop lifts it when the command is done.
#include <cstring>

#include "core/log/logging.h"
#include "core/result_codes.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/common/mail_patterns.h"
#include "mailproxy/common/mail_pcre_read.h"
#include "mailproxy/common/mail_traffic_log.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/smtp/smtp_events.h"
#include "mailproxy/smtp/smtp_handlers.h"
#include "mailproxy/smtp/smtp_io.h"
#include "mailproxy/smtp/smtp_patterns.h"

namespace {

constexpr u8 kClient = kQELProxyDirection_FromClient;
constexpr u8 kServer = kQELProxyDirection_FromServer;

// One AUTH command's exchange. Ranges are offsets in the client window,
// which is not consumed before the command ends.
struct Exchange {
    QELProxySMTPContext* smtp;
    u32 kind = 0;               // kQELProxySMTPAUTH_*
    QELProxyMailMatch name{};   // the mechanism as the client named it
    QELProxyMailMatch initial{};
    bool hasInitial = false;
    QELProxyMailMatch user{};   // LOGIN: the user line; others: the response
    QELProxyMailMatch secret{}; // LOGIN: the password line; NTLM: the last message
    bool sawUser = false;
    bool sawSecret = false;
    u8 mechanism = kQELProxyAuthMechanism_None; // set when the server accepted
};

struct Bytes {
    const u8* data;
    u32 length;
};

Bytes sClientBytes(Exchange& run, const QELProxyMailMatch& range)
{
    return {QELProxySMTPBytes(run.smtp, kClient, range), QELProxySMTPLength(range)};
}

// Reads one SASL line from the client: `content` without its CR LF. A line
// that is not one is dropped and the server's half of the exchange cancelled,
// so neither side takes the rest of the exchange as a command.
QELError sReadClientLine(Exchange& run, QELProxyMailMatch* line, QELProxyMailMatch* content)
{
    QELProxyMailContext* mail = &run.smtp->mail;
    QELError err = QELProxyMailMatchReadLine(mail, kClient, &gQELProxyMailAUTHBase64LineRegEx, 0,
                                             "%0m%1m", line, content);
    if (err != kQELError_MatchNotFound)
        return err;
    QELProxyMailMatch bad{};
    err = QELProxyMailReadLine(mail, kClient, &bad, 1, 1);
    if (err == kQELError_NoErr)
        err = QELProxySMTPSendServer(run.smtp, "*\r\n");
    if (err == kQELError_NoErr)
        err = QELProxySMTPReadServerReply(run.smtp, nullptr, 0);
    return err == kQELError_NoErr ? kQELError_MatchNotFound : err;
}

bool sIsCancel(Exchange& run, const QELProxyMailMatch& content)
{
    const Bytes bytes = sClientBytes(run, content);
    return bytes.length == 1 && bytes.data[0] == '*';
}

// Reads a client line and relays it.
QELError sRelayClientLine(Exchange& run, QELProxyMailMatch* content)
{
    QELProxyMailMatch line{};
    QELError err = sReadClientLine(run, &line, content);
    if (err == kQELError_NoErr) {
        const Bytes bytes = sClientBytes(run, line);
        err = QELProxyMailSendBufferFlush(&run.smtp->mail, kQELProxyDirection_ToServer,
                                          bytes.data, bytes.length);
    }
    return err;
}

// Reads the server's reply, forwards it and tells whether it starts with
// `digit`.
QELError sReply(Exchange& run, char digit, bool* is)
{
    QELProxyMailMatch reply{};
    const QELError err = QELProxySMTPReadServerReply(run.smtp, &reply, 1);
    *is = err == kQELError_NoErr && QELProxySMTPReplyIs(run.smtp, reply, digit);
    return err;
}

// Relays the client's next line and reads the reply; `goOn` when it is 3xx.
QELError sStep(Exchange& run, QELProxyMailMatch* content, bool* seen, bool* goOn)
{
    QELError err = sRelayClientLine(run, content);
    *seen = err == kQELError_NoErr;
    if (err == kQELError_NoErr)
        err = sReply(run, '3', goOn);
    return err;
}

// Relays the exchange's last client line; when the server accepts it, keeps
// the login (`decode`) as `mechanism`.
template <typename Decode>
QELError sLastStep(Exchange& run, QELProxyMailMatch* content, bool* seen, u8 mechanism,
                   Decode decode)
{
    QELError err = sRelayClientLine(run, content);
    *seen = err == kQELError_NoErr;
    bool accepted = false;
    if (err == kQELError_NoErr)
        err = sReply(run, '2', &accepted);
    if (err == kQELError_NoErr && accepted) {
        err = decode();
        run.mechanism = mechanism;
    }
    return err;
}

// Sends the AUTH line to the server; `goOn` when it answers 3xx.
QELError sOpen(Exchange& run, QELError sent, bool* goOn)
{
    *goOn = false;
    return sent == kQELError_NoErr ? sReply(run, '3', goOn) : sent;
}

QELError sPLAIN(Exchange& run)
{
    QELProxySMTPContext* smtp = run.smtp;
    QELError err = kQELError_NoErr;
    run.user = run.initial;
    if (!run.hasInitial) {
        err = QELProxyMailSendBufferFlush(&smtp->mail, kQELProxyDirection_ToClient, "334\r\n", 5);
        QELProxyMailMatch line{};
        if (err == kQELError_NoErr)
            err = sReadClientLine(run, &line, &run.user);
        if (err != kQELError_NoErr)
            return err;
        if (sIsCancel(run, run.user)) {
            // The server has seen nothing of this exchange: we end it.
            run.user = QELProxyMailMatch{};
            return QELProxySMTPReply(smtp, "501 Syntax error in parameters or arguments\r\n");
        }
    }
    run.sawUser = true;
    const Bytes response = sClientBytes(run, run.user);
    err = QELProxySMTPSendServer(smtp, "AUTH PLAIN %b\r\n", response.data, response.length);
    bool accepted = false;
    if (err == kQELError_NoErr)
        err = sReply(run, '2', &accepted);
    if (err == kQELError_NoErr && accepted) {
        err = QELProxyMailSetAuthPlainAuthenticationData(&smtp->authData, response.data,
                                                         response.length);
        run.mechanism = kQELProxyAuthMechanism_PLAIN;
    }
    return err;
}

QELError sLOGIN(Exchange& run)
{
    bool goOn = false;
    QELError err = sOpen(run, QELProxySMTPRelayClientLine(run.smtp), &goOn);
    run.user = run.initial;
    run.sawUser = run.hasInitial;
    if (err == kQELError_NoErr && goOn && !run.hasInitial)
        err = sStep(run, &run.user, &run.sawUser, &goOn);
    if (err != kQELError_NoErr || !goOn)
        return err;
    return sLastStep(run, &run.secret, &run.sawSecret, kQELProxyAuthMechanism_LOGIN, [&] {
        const Bytes user = sClientBytes(run, run.user);
        const Bytes password = sClientBytes(run, run.secret);
        return QELProxyMailSetAuthLoginAuthenticationData(
            &run.smtp->authData, user.data, user.length, password.data, password.length);
    });
}

QELError sCRAMMD5(Exchange& run)
{
    bool goOn = false;
    const QELError err = sOpen(run, QELProxySMTPSendServer(run.smtp, "AUTH CRAM-MD5\r\n"), &goOn);
    if (err != kQELError_NoErr || !goOn)
        return err;
    return sLastStep(run, &run.user, &run.sawUser, kQELProxyAuthMechanism_CRAMMD5, [&] {
        const Bytes response = sClientBytes(run, run.user);
        return QELProxyMailSetAuthCramMD5AuthenticationData(&run.smtp->authData, response.data,
                                                            response.length);
    });
}

QELError sNTLM(Exchange& run, bool msn)
{
    const char* name = msn ? "MSN" : "NTLM";
    const Bytes initial = sClientBytes(run, run.initial);
    bool goOn = false;
    QELError err = sOpen(run,
                         run.hasInitial ? QELProxySMTPSendServer(run.smtp, "AUTH %s %b\r\n", name,
                                                                 initial.data, initial.length)
                                        : QELProxySMTPSendServer(run.smtp, "AUTH %s\r\n", name),
                         &goOn);
    run.secret = run.initial;
    run.sawSecret = run.hasInitial;
    if (err == kQELError_NoErr && goOn && !run.hasInitial)
        err = sStep(run, &run.secret, &run.sawSecret, &goOn);
    if (err != kQELError_NoErr || !goOn)
        return err;
    const u8 mechanism = msn ? kQELProxyAuthMechanism_MSN : kQELProxyAuthMechanism_NTLM;
    return sLastStep(run, &run.secret, &run.sawSecret, mechanism, [&] {
        const Bytes last = sClientBytes(run, run.secret);
        return QELProxyMailSetAuthNTLMAuthenticationData(&run.smtp->authData, last.data,
                                                         last.length);
    });
}

QELError sExchange(Exchange& run)
{
    switch (run.kind) {
    case kQELProxySMTPAUTH_PLAIN:
        return sPLAIN(run);
    case kQELProxySMTPAUTH_LOGIN:
        return sLOGIN(run);
    case kQELProxySMTPAUTH_CRAMMD5:
        return sCRAMMD5(run);
    case kQELProxySMTPAUTH_NTLM:
        return sNTLM(run, false);
    case kQELProxySMTPAUTH_MSN:
        return sNTLM(run, true);
    default: {
        const Bytes name = sClientBytes(run, run.name);
        return QELProxySMTPReply(run.smtp, "504 Unrecognized authentication type %b\r\n",
                                 name.data, name.length);
    }
    }
}

// The user a login record names.
Bytes sUserOf(u8 mechanism, const QELProxyIMAP4AuthenticationData& data)
{
    if (mechanism == kQELProxyAuthMechanism_PLAIN)
        return data.plain.authorizeIDLength > 0
                   ? Bytes{data.plain.authorizeID, data.plain.authorizeIDLength}
                   : Bytes{data.plain.authenticateID, data.plain.authenticateIDLength};
    return {data.login.username, data.login.usernameLength};
}

QELError sLoggedIn(Exchange& run)
{
    QELProxySMTPContext* smtp = run.smtp;
    QELProxyMailContext* mail = &smtp->mail;
    smtp->mechanism = run.mechanism;
    const Bytes user = sUserOf(run.mechanism, smtp->authData);
    QELError err = QELProxySMTPRaiseAuthentication(smtp, user.data, user.length, run.mechanism,
                                                   &smtp->authData, 0);
    if (err == kQELError_NoErr && mail->serverIsGateway) {
        err = QELProxySMTPSendServer(smtp, "OVID\r\n");
        QELProxyMailMatch cookie{};
        if (err == kQELError_NoErr)
            err = QELProxyMailMatchPCREReadLine(
                mail, kServer, QELProxySMTPPattern(kQELProxySMTPPattern_GatewayCookie),
                "m:cookie", &cookie, nullptr);
        if (err == kQELError_NoErr)
            err = QELProxySMTPRaiseServerCookie(smtp, QELProxySMTPBytes(smtp, kServer, cookie),
                                                QELProxySMTPLength(cookie));
    }
    if (err == kQELError_NoErr) {
        mail->userName = user.data;
        mail->userNameLength = user.length;
        mail->state = kQELProxySMTPState_Ready;
    } else {
        mail->state = kQELProxyMailStateClosing;
    }
    return err;
}

// What a failed exchange tells the host: the user as far as the client's
// lines decode, and whether a password was given at all.
QELError sNotLoggedIn(Exchange& run)
{
    QELProxySMTPContext* smtp = run.smtp;
    QELProxyIMAP4AuthenticationData tried{};
    u8 mechanism = kQELProxyAuthMechanism_None;
    u8 passwordMissing = 1;
    // A cancel line names nobody.
    run.sawUser = run.sawUser && !sIsCancel(run, run.user);
    run.sawSecret = run.sawSecret && !sIsCancel(run, run.secret);
    const Bytes user = sClientBytes(run, run.user);
    const Bytes secret = sClientBytes(run, run.secret);
    switch (run.kind) {
    case kQELProxySMTPAUTH_PLAIN:
        if (run.sawUser && QELProxyMailSetAuthPlainAuthenticationData(
                               &tried, user.data, user.length) == kQELError_NoErr) {
            mechanism = kQELProxyAuthMechanism_PLAIN;
            const bool byAuthorize = tried.plain.authorizeIDLength > 0;
            passwordMissing = (byAuthorize ? tried.plain.authenticateIDLength
                                           : tried.plain.passwordLength) > 0
                                  ? 0
                                  : 1;
        }
        break;
    case kQELProxySMTPAUTH_LOGIN:
        if (run.sawUser && QELProxyMailSetAuthLoginAuthenticationData(
                               &tried, user.data, user.length, secret.data,
                               run.sawSecret ? secret.length : 0) == kQELError_NoErr) {
            mechanism = kQELProxyAuthMechanism_LOGIN;
            passwordMissing = run.sawSecret && secret.length > 0 ? 0 : 1;
        }
        break;
    case kQELProxySMTPAUTH_CRAMMD5:
        if (run.sawUser && QELProxyMailSetAuthCramMD5AuthenticationData(
                               &tried, user.data, user.length) == kQELError_NoErr)
            mechanism = kQELProxyAuthMechanism_CRAMMD5;
        break;
    case kQELProxySMTPAUTH_NTLM:
    case kQELProxySMTPAUTH_MSN:
        if (run.sawSecret && QELProxyMailSetAuthNTLMAuthenticationData(
                                 &tried, secret.data, secret.length) == kQELError_NoErr)
            mechanism = kQELProxyAuthMechanism_NTLM;
        break;
    default:
        break;
    }
    const Bytes named = mechanism != kQELProxyAuthMechanism_None ? sUserOf(mechanism, tried)
                                                                 : Bytes{nullptr, 0};
    const QELError answer = QELProxySMTPRaiseAuthentication(
        smtp, named.data, named.length, kQELProxyAuthMechanism_None, nullptr, passwordMissing);
    QELProxyMailFreeAuthenticationData(mechanism, &tried);
    smtp->mail.state = QELProxySMTPAuthOptionNow(smtp) == kQELProxySMTPAuth_Require ? kQELProxySMTPState_NeedAUTH
                                                                     : kQELProxySMTPState_Ready;
    return answer;
}

} // namespace

QELError QELProxySMTPHandleAUTH(QELProxySMTPContext* smtp)
{
    QELProxyMailContext* mail = &smtp->mail;
    QELProxyMailSetCredentialMark(mail, 1);
    Exchange run{smtp};
    QELProxyMailMatch kind{}, base64{};
    QELError err = QELProxyMailMatchPCREReadLine(
        mail, kClient, QELProxySMTPPattern(kQELProxySMTPPattern_AUTHRest), "i:1", &run.name,
        "i:2", &kind, "m:base64", &base64, nullptr);
    if (err != kQELError_NoErr)
        return err;
    _qelProxyLogDebug(&mail->header, "authenticating user");
    run.kind = kind.group;
    run.initial = base64;
    run.hasInitial = QELProxySMTPLength(base64) > 0;
    err = sExchange(run);
    if (err == kQELError_NoErr)
        err = QELProxyMailFlushOutputBuffers(mail, 1, 1);
    if (err == kQELError_NoErr)
        return run.mechanism != kQELProxyAuthMechanism_None ? sLoggedIn(run) : sNotLoggedIn(run);
    QELProxyMailFreeAuthenticationData(run.mechanism, &smtp->authData);
    smtp->mechanism = kQELProxyAuthMechanism_None;
    if (IsQELNetworkError(err))
        mail->state = kQELProxyMailStateClosing;
    else
        _qelProxyLogDebug(&mail->header, "problems authenticating user (%d)", int{err});
    return err;
}
