// The commands the proxy answers itself: CAPABILITY (its own list, with the
// server's SASL mechanisms), STARTTLS toward the client, and OVID (the
// host's cookie for this connection).
#include <string_view>

#include "core/log/logging.h"
#include "core/result_codes.h"
#include "core/service/event_dispatch.h"
#include "mailproxy/common/event_answers.h"
#include "mailproxy/common/mail_formatted_send.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_patterns.h"
#include "mailproxy/common/start_tls.h"
#include "mailproxy/imap4/imap4_reader.h"
#include "mailproxy/imap4/imap4_session.h"

namespace {

constexpr char kProxyTagPrefix[] = "QEL_";
constexpr u32 kProxyTagPrefixLength = sizeof kProxyTagPrefix - 1;
constexpr u32 kHighestTagID = 0x7FFFFFFE;

// The command's end of line; the whole line is then read.
QELError sMatchEndOfLine(QELProxyIMAP4Relay* relay)
{
    const QELError err = QELProxyMailMatchReadLine(&relay->imap->mail, kIMAP4Client,
                                                   &gQELProxyMailEndOfLineRegEx, 0, nullptr);
    if (err == kQELError_NoErr)
        relay->complete = 1;
    return err;
}

// A proxy in front of this one tags its own commands "QEL_<n>_": this one
// then uses n + 1, so that the two never share a tag.
QELError sAdoptTagID(QELProxyIMAP4Context* imap, const char* tag, u32 tagLength)
{
    if (imap->tagID != 0 || tagLength < kProxyTagPrefixLength ||
        std::string_view(tag, kProxyTagPrefixLength) != kProxyTagPrefix)
        return kQELError_NoErr;
    u64 number = 0;
    for (u32 i = kProxyTagPrefixLength; i < tagLength && tag[i] >= '0' && tag[i] <= '9'; ++i) {
        number = number * 10 + static_cast<u64>(tag[i] - '0');
        if (number > kHighestTagID)
            return kQELError_Unknown;
    }
    imap->tagID = static_cast<u32>(number + 1);
    return kQELError_NoErr;
}

QELError sCAPABILITY(QELProxyIMAP4Relay* relay)
{
    QELProxyIMAP4Context* imap = relay->imap;
    QELProxyMailContext& mail = imap->mail;
    QELError err = sAdoptTagID(imap, relay->tag, relay->tagLength);
    if (err == kQELError_NoErr)
        err = sMatchEndOfLine(relay);
    if (err != kQELError_NoErr)
        return err;
    _qelProxyLogDebug(&mail.header, "handling CAPABILITY request");
    const bool tlsUp = mail.tlsUpWithClient != 0;
    const char* starttls =
        !tlsUp && mail.tlsWithClient != kQELProxyMailTLS_DontAllow ? " STARTTLS" : "";
    const char* disabled = !tlsUp && mail.tlsWithClient == kQELProxyMailTLS_Require
                               ? " LOGINDISABLED"
                               : "";
    return QELProxyMailSendFormattedFlush(
        &mail, kQELProxyDirection_ToClient,
        "* CAPABILITY IMAP4rev1 OVID%s%s%s%s%s%s%s\r\n%b OK CAPABILITY completed\r\n", starttls,
        disabled, imap->serverHasAuthPLAIN ? " AUTH=PLAIN" : "",
        imap->serverHasAuthLOGIN ? " AUTH=LOGIN" : "",
        imap->serverHasAuthCRAMMD5 ? " AUTH=CRAM-MD5" : "",
        imap->serverHasAuthNTLM ? " AUTH=NTLM" : "", imap->serverHasAuthMSN ? " AUTH=MSN" : "",
        relay->tag, relay->tagLength);
}

QELError sSTARTTLS(QELProxyIMAP4Relay* relay)
{
    QELProxyIMAP4Context* imap = relay->imap;
    QELProxyMailContext& mail = imap->mail;
    QELError err = sMatchEndOfLine(relay);
    if (err != kQELError_NoErr)
        return err;
    // Under TLS already, or where TLS is not allowed, there is nothing to start.
    if (mail.tlsUpWithClient || mail.tlsWithClient == kQELProxyMailTLS_DontAllow)
        return QELProxyMailSendFormattedNoFlush(&mail, kQELProxyDirection_ToClient,
                                                "%b BAD Bad sequence of commands\r\n", relay->tag,
                                                relay->tagLength);
    _qelProxyLogDebug(&mail.header, "starting TLS with client");
    if (QELProxyMailPendingBytes(&mail, kIMAP4Client) > 0) {
        // Whatever followed STARTTLS came in clear and must not pass for
        // what the client says under TLS.
        QELProxyMailDiscardPending(&mail, kIMAP4Client);
        mail.state = kQELProxyMailStateClosing;
        return kQELError_StartTLSFailed;
    }
    err = QELProxyMailSendFormattedFlush(&mail, kQELProxyDirection_ToClient,
                                         "%b OK Begin TLS negotiation now\r\n", relay->tag,
                                         relay->tagLength);
    if (err == kQELError_NoErr)
        err = QELProxyMailStartTLS(&mail, kQELProxyDirection_ToClient);
    mail.state = err == kQELError_NoErr ? kQELProxyIMAP4State_NotAuthenticated
                                        : kQELProxyMailStateClosing;
    if (err != kQELError_NoErr && !IsQELNetworkError(err))
        _qelProxyLogDebug(&mail.header, "problems (%d) starting TLS with client%s", err,
                          mail.state == kQELProxyMailStateClosing ? "...disconnecting" : "");
    return err;
}

QELError sOVID(QELProxyIMAP4Relay* relay)
{
    QELProxyIMAP4Context* imap = relay->imap;
    QELProxyMailContext& mail = imap->mail;
    QELError err = sMatchEndOfLine(relay);
    if (err != kQELError_NoErr)
        return err;
    _qelProxyLogDebug(&mail.header, "handling QEL Tesserand cookie request from client");
    QELProxyEvent event{};
    event.type = kQELProxyEvent_RequestCookie;
    event.context = &mail.header;
    event.data.requestCookie.side = kQELProxyDirection_FromClient;
    err = QELProxyLibCallEventHandler(&mail.header, mail.header.handler, mail.header.userValue,
                                      &event);
    if (err == kQELError_NoErr && !QELProxyMailRequestCookieFitsOneLine(&event)) {
        _qelProxyLogCritical(&mail.header, "refusing the host's cookie: it holds CR, LF or NUL, "
                                           "which would end the reply line");
        err = kQELError_BadParameters;
    }
    if (err == kQELError_NoErr)
        err = QELProxyMailSendFormattedFlush(&mail, kQELProxyDirection_ToClient, "%b OK %b\r\n",
                                             relay->tag, relay->tagLength,
                                             event.data.requestCookie.cookie,
                                             event.data.requestCookie.cookieLength);
    QELProxyMailFreeRequestCookie(&event);
    if (err == kQELError_NoErr)
        imap->clientSentOVID = 1;
    return err;
}

} // namespace

QELError QELProxyIMAP4AnswerCAPABILITY(QELProxyIMAP4Relay* relay)
{
    const QELError err = sCAPABILITY(relay);
    _qelProxyLogCriticalIfQELError(&relay->imap->mail.header, err,
                                   "problems handling CAPABILITY request");
    return err;
}

QELError QELProxyIMAP4AnswerSTARTTLS(QELProxyIMAP4Relay* relay)
{
    return sSTARTTLS(relay);
}

QELError QELProxyIMAP4AnswerOVID(QELProxyIMAP4Relay* relay)
{
    const QELError err = sOVID(relay);
    _qelProxyLogCriticalIfQELError(&relay->imap->mail.header, err,
                                   "problems handling QEL Tesserand cookie request from client");
    return err;
}
