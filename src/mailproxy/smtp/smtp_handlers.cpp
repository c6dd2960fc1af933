// The SMTP commands that need no transaction: EHLO, HELO, STARTTLS, OVID,
// QUIT, NOOP and RSET.
#include "mailproxy/smtp/smtp_handlers.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log/logging.h"
#include "core/result_codes.h"
#include "mailproxy/common/mail_pcre_read.h"
#include "mailproxy/common/mail_traffic_log.h"
#include "mailproxy/common/start_tls.h"
#include "mailproxy/smtp/smtp_events.h"
#include "mailproxy/smtp/smtp_io.h"
#include "mailproxy/smtp/smtp_patterns.h"
#include "mailproxy/smtp/smtp_transaction.h"

namespace {

constexpr u8 kClient = kQELProxyDirection_FromClient;

QELError sMatchRest(QELProxySMTPContext* smtp, u32 pattern)
{
    return QELProxyMailMatchPCREReadLine(&smtp->mail, kClient, QELProxySMTPPattern(pattern),
                                         nullptr);
}

QELError sMatchDomain(QELProxySMTPContext* smtp, u32 pattern, QELProxyMailMatch* domain)
{
    return QELProxyMailMatchPCREReadLine(&smtp->mail, kClient, QELProxySMTPPattern(pattern),
                                         "m:domain", domain, nullptr);
}

QELError sKeepDomain(QELProxySMTPContext* smtp, const u8* bytes, u32 length)
{
    auto* copy = static_cast<char*>(std::malloc(size_t{length} + 1));
    if (copy == nullptr)
        return kQELError_OutOfMemory;
    std::memcpy(copy, bytes, length);
    copy[length] = 0;
    std::free(smtp->clientDomain);
    smtp->clientDomain = copy;
    return kQELError_NoErr;
}

// AUTH is shown only when an AUTH sent now would be accepted: a client shown
// AUTH and then refused cannot send at all.
bool sAdvertiseAUTH(const QELProxySMTPContext* smtp)
{
    if (smtp->mechanism != kQELProxyAuthMechanism_None)
        return false;
    switch (QELProxySMTPAuthOptionNow(smtp)) {
    case kQELProxySMTPAuth_Allow:
    case kQELProxySMTPAuth_Require:
        return true;
    case kQELProxySMTPAuth_AllowWithTLS:
        return smtp->mail.tlsUpWithClient != 0;
    default:
        return false;
    }
}

// The server's mechanisms in the order PLAIN, LOGIN, CRAM-MD5, NTLM, MSN.
std::string sMechanisms(const QELProxySMTPContext* smtp)
{
    std::string list;
    const std::pair<u8, const char*> known[] = {{smtp->serverPLAIN, "PLAIN"},
                                                {smtp->serverLOGIN, "LOGIN"},
                                                {smtp->serverCRAMMD5, "CRAM-MD5"},
                                                {smtp->serverNTLM, "NTLM"},
                                                {smtp->serverMSN, "MSN"}};
    for (const auto& [offered, name] : known) {
        if (!offered)
            continue;
        if (!list.empty())
            list += ' ';
        list += name;
    }
    return list;
}

std::string sEHLOReply(const QELProxySMTPContext* smtp)
{
    const QELProxyMailContext& mail = smtp->mail;
    std::string reply = "250-";
    reply += mail.hostName;
    reply += "\r\n";
    // RFC 3207: no STARTTLS once TLS is up.
    if (mail.tlsWithClient != kQELProxyMailTLS_DontAllow && !mail.tlsUpWithClient)
        reply += "250-STARTTLS\r\n";
    const std::string mechanisms = sMechanisms(smtp);
    if (!mechanisms.empty() && sAdvertiseAUTH(smtp))
        reply += "250-AUTH=" + mechanisms + "\r\n250-AUTH " + mechanisms + "\r\n";
    if (smtp->server8BITMIME)
        reply += "250-8BITMIME\r\n";
    if (smtp->serverDSN)
        reply += "250-DSN\r\n";
    reply += "250 OVID\r\n";
    return reply;
}

// What EHLO and HELO do after their reply.
void sGreeted(QELProxySMTPContext* smtp)
{
    QELProxySMTPDropTransaction(smtp);
    QELProxyMailContext& mail = smtp->mail;
    if (mail.state == kQELProxySMTPState_NeedTLS)
        return;
    mail.state = QELProxySMTPAuthOptionNow(smtp) == kQELProxySMTPAuth_Require &&
                         smtp->mechanism == kQELProxyAuthMechanism_None
                     ? kQELProxySMTPState_NeedAUTH
                     : kQELProxySMTPState_Ready;
}

QELError sHello(QELProxySMTPContext* smtp, bool extended)
{
    QELProxyContext* header = &smtp->mail.header;
    QELProxyMailMatch domain{};
    QELError err = sMatchDomain(
        smtp, extended ? kQELProxySMTPPattern_EHLORest : kQELProxySMTPPattern_HELORest, &domain);
    const u8* bytes = QELProxySMTPBytes(smtp, kClient, domain);
    const u32 length = QELProxySMTPLength(domain);
    if (err == kQELError_NoErr) {
        _qelProxyLogDebug(header, extended ? "responding to EHLO from %b"
                                           : "responding to HELO from %b",
                          bytes, length);
        err = sKeepDomain(smtp, bytes, length);
    }
    if (err == kQELError_NoErr) {
        err = extended ? QELProxySMTPReply(smtp, "%s", sEHLOReply(smtp).c_str())
                       : QELProxySMTPReply(smtp, "250 %s\r\n", smtp->mail.hostName);
    }
    if (err == kQELError_NoErr)
        sGreeted(smtp);
    else if (err != kQELError_MatchNotFound)
        _qelProxyLogCriticalQELError(header, err,
                                     extended ? "problems responding to EHLO from %b"
                                              : "problems responding to HELO from %b",
                                     bytes, length);
    return err;
}

// Relays the client's line and forwards the server's reply.
QELError sRelay(QELProxySMTPContext* smtp, QELProxyMailMatch* reply)
{
    QELError err = QELProxySMTPRelayClientLine(smtp);
    if (err == kQELError_NoErr)
        err = QELProxySMTPReadServerReply(smtp, reply, 1);
    return err;
}

} // namespace

QELError QELProxySMTPHandleEHLO(QELProxySMTPContext* smtp)
{
    return sHello(smtp, true);
}

QELError QELProxySMTPHandleHELO(QELProxySMTPContext* smtp)
{
    return sHello(smtp, false);
}

QELError QELProxySMTPHandleSTARTTLS(QELProxySMTPContext* smtp)
{
    QELProxyMailContext* mail = &smtp->mail;
    QELError err = sMatchRest(smtp, kQELProxySMTPPattern_STARTTLSRest);
    if (err != kQELError_NoErr)
        return err;
    _qelProxyLogDebug(&mail->header, "starting TLS with client");
    if (QELProxyMailPendingBytes(mail, kClient) > 0) {
        // Commands pipelined past STARTTLS would run as if they came over
        // TLS: nothing of them is kept, and the session ends.
        _qelProxyLogDebug(&mail->header, "client sent data after STARTTLS, disconnecting");
        QELProxyMailDiscardPending(mail, kClient);
        mail->state = kQELProxyMailStateClosing;
        return QELProxySMTPReply(
            smtp, "421 %s QEL Tesserand service not available, closing transmission channel\r\n",
            mail->hostName);
    }
    err = QELProxySMTPReply(smtp, "220 Ready to start TLS\r\n");
    if (err == kQELError_NoErr) {
        err = QELProxyMailStartTLS(mail, kQELProxyDirection_ToClient);
        if (err != kQELError_NoErr && !IsQELNetworkError(err))
            mail->state = kQELProxyMailStateClosing;
    }
    if (err == kQELError_NoErr) {
        QELProxySMTPDropTransaction(smtp);
        mail->state = kQELProxySMTPState_NeedEHLO;
    } else if (!IsQELNetworkError(err)) {
        _qelProxyLogDebug(&mail->header, "problems (%d) starting TLS with client%s", int{err},
                          mail->state == kQELProxyMailStateClosing ? "...disconnecting" : "");
    }
    return err;
}

QELError QELProxySMTPHandleOVID(QELProxySMTPContext* smtp)
{
    QELProxyContext* header = &smtp->mail.header;
    QELError err = sMatchRest(smtp, kQELProxySMTPPattern_OVIDRest);
    if (err != kQELError_NoErr)
        return err;
    _qelProxyLogDebug(header, "handling QEL Tesserand cookie request from client");
    // The cookie is a credential.
    QELProxyMailSetCredentialMark(&smtp->mail, 1);
    err = QELProxySMTPAnswerCookieRequest(smtp);
    QELProxyMailSetCredentialMark(&smtp->mail, 0);
    _qelProxyLogCriticalIfQELError(header, err,
                                   "problems handling QEL Tesserand cookie request from client");
    return err;
}

QELError QELProxySMTPHandleQUIT(QELProxySMTPContext* smtp)
{
    QELProxyMailContext* mail = &smtp->mail;
    QELError err = sMatchRest(smtp, kQELProxySMTPPattern_QUITRest);
    if (err != kQELError_NoErr)
        return err;
    _qelProxyLogDebug(&mail->header, "shutting down client connection");
    err = QELProxySMTPReply(smtp, "221 %s QEL Tesserand service closing transmission channel\r\n",
                            mail->hostName);
    mail->state = kQELProxyMailStateClosing;
    return err;
}

QELError QELProxySMTPHandleNOOP(QELProxySMTPContext* smtp)
{
    QELError err = sMatchRest(smtp, kQELProxySMTPPattern_NOOPRest);
    if (err != kQELError_NoErr)
        return err;
    _qelProxyLogDebug(&smtp->mail.header, "handling NOOP from client");
    err = sRelay(smtp, nullptr);
    if (err != kQELError_NoErr && err != kQELError_MatchNotFound)
        _qelProxyLogCriticalQELError(&smtp->mail.header, err, "problems handling NOOP from client");
    return err;
}

QELError QELProxySMTPHandleRSET(QELProxySMTPContext* smtp)
{
    QELError err = sMatchRest(smtp, kQELProxySMTPPattern_RSETRest);
    if (err != kQELError_NoErr)
        return err;
    _qelProxyLogDebug(&smtp->mail.header, "handling reset from client");
    QELProxyMailMatch reply{};
    err = sRelay(smtp, &reply);
    if (err == kQELError_NoErr && QELProxySMTPReplyIs(smtp, reply, '2'))
        QELProxySMTPDropTransaction(smtp);
    if (err != kQELError_NoErr && err != kQELError_MatchNotFound)
        _qelProxyLogCriticalQELError(&smtp->mail.header, err, "problems handling reset from client");
    return err;
}
