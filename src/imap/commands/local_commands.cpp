// The commands the proxy answers itself (CAPABILITY, STARTTLS, the cookie
// request) and LOGOUT, which also keeps the cache.
#include <cstring>
#include <string>

#include "core/log/logging.h"
#include "imap/cache/imap_cache.h"
#include "imap/commands/relayed_commands.h"
#include "imap/frame/exception.h"
#include "imap/session/client_relay.h"
#include "imap/session/scope_exit.h"
#include "mailproxy/common/event_answers.h"
#include "mailproxy/common/mail_patterns.h"
#include "mailproxy/common/mail_traffic_log.h"
#include "mailproxy/common/start_tls.h"

namespace QELProxy {

namespace {

// The rest of the line must be CRLF; nothing of it goes to the server.
void sEndOfLocalLine(RelayLine& line)
{
    line.Match(gQELProxyMailEndOfLineRegEx, {0});
    line.session().running.lineDone = true;
}

// The proxy's own tagged reply: sent and flushed, and the command counts as
// answered.
void sAnswer(IMAPProxy& session, const std::string& text)
{
    session.running.answered = true;
    session.client.Send(text);
    session.client.Flush();
}

} // namespace

void AnswerCAPABILITY(RelayLine& line)
{
    IMAPProxy& session = line.session();
    unsigned int id = 0;
    // A proxy chained in front of this one: this one's tags must differ.
    if (IMAPTagGenerator::ParseTag(line.tag(), id))
        session.tagGenerator.id = id + 1;
    sEndOfLocalLine(line);
    const QELProxyMailContext& mail = *session.mailContext;
    const bool tlsUp = mail.tlsUpWithClient != 0;
    std::string text = "* CAPABILITY IMAP4rev1 OVID";
    if (mail.tlsWithClient != kQELProxyMailTLS_DontAllow && !tlsUp)
        text += " STARTTLS";
    if (mail.tlsWithClient == kQELProxyMailTLS_Require && !tlsUp)
        text += " LOGINDISABLED";
    if (session.serverHasAuthPLAIN)
        text += " AUTH=PLAIN";
    if (session.serverHasAuthLOGIN)
        text += " AUTH=LOGIN";
    if (session.serverHasAuthCRAMMD5)
        text += " AUTH=CRAM-MD5";
    if (session.serverHasAuthNTLM)
        text += " AUTH=NTLM";
    if (session.serverHasAuthMSN)
        text += " AUTH=MSN";
    if (session.serverHasIDLE)
        text += " IDLE";
    text += "\r\n" + line.tag() + " OK CAPABILITY completed\r\n";
    try {
        sAnswer(session, text);
    } catch (...) {
        const QELError err = CodeOfCurrentException();
        _qelProxyLogCriticalQELError(&session.mailContext->header, err,
                                     "problems handling CAPABILITY request");
        session.client.DecreaseBADResponseDelay();
        throw;
    }
    session.client.DecreaseBADResponseDelay();
}

void AnswerSTARTTLS(RelayLine& line)
{
    IMAPProxy& session = line.session();
    QELProxyMailContext* mail = session.mailContext;
    QELProxyContext* header = &mail->header;
    sEndOfLocalLine(line);
    _qelProxyLogDebug(header, "starting TLS with client");
    QELError err = kQELError_NoErr;
    if (QELProxyMailPendingBytes(mail, kQELProxyDirection_FromClient) != 0) {
        // Bytes sent in clear behind the STARTTLS line would otherwise be
        // taken as sent over TLS: a man in the middle's pipelined command.
        _qelProxyLogDebug(header, "client sent data after STARTTLS; disconnecting");
        QELProxyMailDiscardPending(mail, kQELProxyDirection_FromClient);
        // The session ends, so the runner answers nothing: the refusal is
        // sent here, still in clear.
        session.running.answered = true;
        session.client.Send(line.tag() + " BAD Error in processing\r\n");
        err = kQELError_StartTLSFailed;
    } else {
        session.running.answered = true;
        session.client.Send(line.tag() + " OK Begin TLS negotiation now\r\n");
        err = QELProxyMailStartTLS(mail, kQELProxyDirection_ToClient);
    }
    if (err == kQELError_NoErr) {
        session.state = kIMAPState_NotAuthenticated;
        return;
    }
    session.state = kIMAPState_Ended;
    if (err != kQELError_NotConnected)
        _qelProxyLogDebug(header, "problems (%d) starting TLS with client%s",
                          static_cast<int>(err), "...disconnecting");
    QEL_THROW("AnswerSTARTTLS", err);
}

void AnswerOVID(RelayLine& line)
{
    IMAPProxy& session = line.session();
    QELProxyMailContext* mail = session.mailContext;
    QELProxyContext* header = &mail->header;
    sEndOfLocalLine(line);
    _qelProxyLogDebug(header, "handling QEL Tesserand cookie request from client");
    QELProxyEvent event{};
    event.type = kQELProxyEvent_RequestCookie;
    event.context = header;
    event.data.requestCookie.side = kQELProxyDirection_FromClient;
    ScopeExit wipe([&event] { QELProxyMailFreeRequestCookie(&event); });
    try {
        ApplicationService(*header).SendEvent(event);
        // A cookie that could end the reply line would inject lines of its
        // own toward the client.
        if (!QELProxyMailRequestCookieFitsOneLine(&event))
            QEL_THROW("AnswerOVID", kQELError_BadParameters);
        const QELProxyCookieEvent& cookie = event.data.requestCookie;
        std::string reply = line.tag() + " OK ";
        if (cookie.cookie != nullptr)
            reply.append(reinterpret_cast<const char*>(cookie.cookie), cookie.cookieLength);
        reply += "\r\n";
        ScopeExit wipeReply([&reply] { std::memset(reply.data(), 0, reply.size()); });
        QELProxyMailSetCredentialMark(mail, 1);
        ScopeExit unmark([mail] { QELProxyMailSetCredentialMark(mail, 0); });
        sAnswer(session, reply);
    } catch (...) {
        _qelProxyLogCriticalQELError(header, CodeOfCurrentException(),
                                     "problems handling QEL Tesserand cookie request from client");
        throw;
    }
    session.processingOff = 1;
}

void RelayLOGOUT(RelayLine& line)
{
    IMAPProxy& session = line.session();
    QELProxyContext* header = &session.mailContext->header;
    if (session.cacheUser != nullptr) {
        try {
            session.cacheUser->Serialize(header);
        } catch (...) {
            // Keeping the cache is no reason to keep the client from leaving.
        }
    }
    const MatchGroups end = line.Match(gQELProxyMailEndOfLineRegEx, {0});
    session.running.lineDone = true;
    _qelProxyLogDebug(header, "logging out");
    QELError err = kQELError_NoErr;
    try {
        line.ForwardThrough(end[0], true);
        session.running.sentWhole = true;
        const uint32_t before = session.state;
        line.Reply();
        // The server's BYE ended the relay; its tagged completion follows.
        if (session.state == kIMAPState_Ended && !session.running.answered) {
            session.state = before;
            try {
                line.Reply();
            } catch (...) {
                session.state = kIMAPState_Ended;
                throw;
            }
            session.state = kIMAPState_Ended;
        }
    } catch (...) {
        err = CodeOfCurrentException();
    }
    if (err == kQELError_NotConnected) {
        _qelProxyLogDebug(header, "unable to send logout response to client (%d)",
                          static_cast<int>(err));
        session.state = kIMAPState_Ended;
        return;
    }
    if (err != kQELError_NoErr) {
        _qelProxyLogDebug(header, "problems logging out (%d)", static_cast<int>(err));
        QEL_THROW("RelayLOGOUT", err);
    }
}

} // namespace QELProxy
