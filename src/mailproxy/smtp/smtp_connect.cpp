// Connecting an SMTP session to its server and greeting the client.
#include "mailproxy/smtp/smtp_connect.h"

#include <cstring>
#include <string>

#include "core/log/logging.h"
#include "mailproxy/common/mail_line_end.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_pcre_read.h"
#include "mailproxy/common/session_events.h"
#include "mailproxy/common/start_tls.h"
#include "mailproxy/smtp/smtp_io.h"
#include "mailproxy/smtp/smtp_patterns.h"

namespace {

constexpr u8 kServer = kQELProxyDirection_FromServer;
constexpr char kGatewayReady[] = "QEL Tesserand service ready";

const QELProxyPCRERegEx* sPattern(u32 number)
{
    return QELProxySMTPPattern(number);
}

// The 220 lines of the greeting, joined. A further line already buffered
// must be a 220 line too; later ones are left for the EHLO step.
QELError sReadGreeting(QELProxySMTPContext* smtp, std::string* greeting)
{
    QELProxyMailContext* mail = &smtp->mail;
    QELError err = QELProxyMailMatchPCREReadLine(
        mail, kServer, sPattern(kQELProxySMTPPattern_Greeting), nullptr);
    while (err == kQELError_NoErr && QELProxyMailFindLineEnd(mail->serverData,
                                                             mail->serverData->cursor) >= 0)
        err = QELProxyMailMatchPCREReadLine(mail, kServer,
                                            sPattern(kQELProxySMTPPattern_Greeting), nullptr);
    if (err == kQELError_NoErr)
        greeting->assign(reinterpret_cast<const char*>(QELProxyMailDataStart(mail, kServer)),
                         mail->serverData->cursor);
    return err;
}

void sClearCapabilities(QELProxySMTPContext* smtp)
{
    smtp->server8BITMIME = smtp->serverSTARTTLS = smtp->serverPLAIN = smtp->serverLOGIN = 0;
    smtp->serverCRAMMD5 = smtp->serverNTLM = smtp->serverMSN = smtp->serverDSN = 0;
}

bool sKeyword(QELProxySMTPContext* smtp, const QELProxyMailMatch& keyword, const char* word)
{
    const u32 length = QELProxySMTPLength(keyword);
    return length == std::strlen(word) &&
           strncasecmp(reinterpret_cast<const char*>(QELProxySMTPBytes(smtp, kServer, keyword)),
                       word, length) == 0;
}

bool sContinued(QELProxySMTPContext* smtp, const QELProxyMailMatch& more)
{
    return QELProxySMTPLength(more) == 1 && QELProxySMTPBytes(smtp, kServer, more)[0] == '-';
}

QELError sReadExtension(QELProxySMTPContext* smtp, bool* continued)
{
    QELProxyMailMatch more{}, keyword{}, params{};
    const QELError err = QELProxyMailMatchPCREReadLine(
        &smtp->mail, kServer, sPattern(kQELProxySMTPPattern_EHLOExtension), "m:more", &more,
        "m:keyword", &keyword, "m:params", &params, nullptr);
    if (err != kQELError_NoErr)
        return err;
    *continued = sContinued(smtp, more);
    if (sKeyword(smtp, keyword, "STARTTLS"))
        smtp->serverSTARTTLS = 1;
    else if (sKeyword(smtp, keyword, "8BITMIME"))
        smtp->server8BITMIME = 1;
    else if (sKeyword(smtp, keyword, "DSN"))
        smtp->serverDSN = 1;
    else if (sKeyword(smtp, keyword, "AUTH") && QELProxySMTPLength(params) > 0)
        return QELProxyMailParseSASLData(&smtp->mail.header,
                                         QELProxySMTPBytes(smtp, kServer, params),
                                         QELProxySMTPLength(params), &smtp->serverLOGIN,
                                         &smtp->serverPLAIN, &smtp->serverCRAMMD5,
                                         &smtp->serverNTLM, &smtp->serverMSN);
    return kQELError_NoErr;
}

QELError sReadFirstLine(QELProxySMTPContext* smtp, bool* continued)
{
    QELProxyMailMatch more{};
    const QELError err = QELProxyMailMatchPCREReadLine(
        &smtp->mail, kServer, sPattern(kQELProxySMTPPattern_EHLOFirstLine), "m:more", &more,
        nullptr);
    if (err == kQELError_NoErr)
        *continued = sContinued(smtp, more);
    return err;
}

// A server that refuses EHLO is asked with HELO; it then offers nothing.
QELError sHELOFallback(QELProxySMTPContext* smtp)
{
    QELError err = QELProxySMTPReadServerReply(smtp, nullptr, 0);
    if (err == kQELError_NoErr)
        err = QELProxySMTPSendServer(smtp, "HELO %s\r\n", smtp->mail.hostName);
    for (bool continued = true; err == kQELError_NoErr && continued;)
        err = sReadFirstLine(smtp, &continued);
    return err;
}

QELError sEHLOToServer(QELProxySMTPContext* smtp)
{
    QELProxyMailContext* mail = &smtp->mail;
    _qelProxyLogDebug(&mail->header, "connecting to proxied server");
    QELError err = QELProxySMTPSendServer(smtp, "EHLO %s\r\n", mail->hostName);
    sClearCapabilities(smtp);
    if (err != kQELError_NoErr)
        return err;
    // Further greeting lines that came late.
    while ((err = QELProxyMailMatchPCREReadLine(mail, kServer,
                                                sPattern(kQELProxySMTPPattern_Greeting),
                                                nullptr)) == kQELError_NoErr) {
    }
    if (err != kQELError_MatchNotFound)
        return err;
    bool continued = false;
    err = sReadFirstLine(smtp, &continued);
    if (err == kQELError_MatchNotFound)
        return sHELOFallback(smtp);
    while (err == kQELError_NoErr && continued)
        err = sReadExtension(smtp, &continued);
    return err;
}

QELError sStartTLSWithServer(QELProxySMTPContext* smtp)
{
    QELProxyMailContext* mail = &smtp->mail;
    _qelProxyLogDebug(&mail->header, "starting TLS with server");
    QELError err = QELProxySMTPSendServer(smtp, "STARTTLS\r\n");
    if (err == kQELError_NoErr) {
        err = QELProxyMailMatchPCREReadLine(mail, kServer,
                                            sPattern(kQELProxySMTPPattern_Greeting), nullptr);
        if (err == kQELError_MatchNotFound) {
            QELProxyMailSendErrorEvent(&mail->header, kQELError_StartTLSFailed, nullptr, 0);
            err = kQELError_StartTLSFailed;
        }
    }
    if (err == kQELError_NoErr)
        err = QELProxyMailStartTLS(mail, kQELProxyDirection_ToServer);
    if (err != kQELError_NoErr) {
        _qelProxyLogDebug(&mail->header, "unable to start TLS with server (%d)", int{err});
        return err;
    }
    return sEHLOToServer(smtp);
}

QELError sGreetClient(QELProxySMTPContext* smtp, const std::string& greeting)
{
    QELProxyMailContext* mail = &smtp->mail;
    const u32 length = static_cast<u32>(greeting.size() - 2); // without its final CR LF
    const bool multiLine = greeting.substr(0, length).find("\r\n") != std::string::npos;
    QELError err = QELProxySMTPReply(
        smtp, "%s%s QEL Tesserand service ready (proxied server greeted us with: %b)\r\n",
        multiLine ? "220-" : "220 ", mail->hostName, greeting.data(), length);
    mail->state = mail->tlsWithClient == kQELProxyMailTLS_Require ? kQELProxySMTPState_NeedTLS
                                                                  : kQELProxySMTPState_NeedEHLO;
    QELProxyMailConsumeReadBuffer(mail, kServer);
    return err;
}

QELError sSetUp(QELProxySMTPContext* smtp, const std::string& greeting)
{
    QELProxyMailContext* mail = &smtp->mail;
    mail->serverConnected = 1;
    if (greeting.find(kGatewayReady) != std::string::npos)
        mail->serverIsGateway = 1;
    QELError err = sEHLOToServer(smtp);
    if (err == kQELError_NoErr && !smtp->serverSTARTTLS &&
        mail->tlsWithServer == kQELProxyMailTLS_Require)
        err = kQELError_TLSRequired;
    if (err == kQELError_NoErr && smtp->serverSTARTTLS &&
        mail->tlsWithServer != kQELProxyMailTLS_DontAllow)
        err = sStartTLSWithServer(smtp);
    if (err == kQELError_NoErr)
        err = QELProxyMailRaiseServerConnected(mail);
    return err;
}

// A greeting that is not 220: the client learns what the server said.
QELError sRefused(QELProxySMTPContext* smtp)
{
    QELProxyMailContext* mail = &smtp->mail;
    mail->state = kQELProxyMailStateClosing;
    mail->serverData->cursor = 0;
    QELProxyMailMatch reply{};
    QELError err = QELProxySMTPReadServerReply(smtp, &reply, 0);
    if (err != kQELError_NoErr)
        return err;
    _qelProxyLogDebug(&mail->header, "server refused our connection");
    const u32 length = QELProxySMTPLength(reply);
    err = QELProxySMTPReply(
        smtp, "421 %s QEL Tesserand service not available (proxied server greeted us with: %b)\r\n",
        mail->hostName, QELProxySMTPBytes(smtp, kServer, reply), length >= 2 ? length - 2 : 0u);
    QELProxyMailConsumeReadBuffer(mail, kServer);
    return err;
}

} // namespace

QELError QELProxySMTPConnectAndGreet(QELProxySMTPContext* smtp)
{
    QELProxyMailContext* mail = &smtp->mail;
    std::string greeting;
    QELError err = sReadGreeting(smtp, &greeting);
    if (err == kQELError_MatchNotFound) {
        err = sRefused(smtp);
        if (err == kQELError_NoErr)
            return err;
    } else if (err == kQELError_NoErr) {
        err = sSetUp(smtp, greeting);
        if (err == kQELError_NoErr)
            return sGreetClient(smtp, greeting);
    }
    mail->state = kQELProxyMailStateClosing;
    _qelProxyLogDebug(&mail->header, "connecting to server failed (%d)", int{err});
    const QELError sent = QELProxySMTPReply(
        smtp, "421 %s QEL Tesserand service not available\r\n", mail->hostName);
    QELProxyMailConsumeReadBuffer(mail, kServer);
    return sent;
}
