// One POP3 connection from the server's greeting to the end: TLS toward the
// server, the server-connected event, the client's greeting with any APOP
// timestamp kept last, then the command loop.
#include <cstring>
#include <string>

#include "core/buffers/byte_window.h"
#include "core/entry_guard.h"
#include "core/log/logging.h"
#include "mailproxy/common/mail_formatted_send.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/common/mail_patterns.h"
#include "mailproxy/common/mail_pcre_read.h"
#include "mailproxy/common/session_events.h"
#include "mailproxy/common/start_tls.h"
#include "mailproxy/pop3/pop3_patterns.h"
#include "mailproxy/pop3/pop3_session.h"

namespace {

constexpr char kGatewayMarker[] = "QEL Tesserand service is proxying this connection";
constexpr char kTimestampMarker[] = "(QEL Tesserand service is proxying this connection) ";
constexpr char kAppendedMarker[] = " (QEL Tesserand service is proxying this connection)\r\n";

QELIOVecItem sSegment(const void* data, size_t length)
{
    return {static_cast<const u8*>(data), static_cast<u32>(length), 0};
}

// The index of the '<' of an APOP timestamp that ends the greeting, or npos.
size_t sTimestampStart(const std::string& line)
{
    const size_t length = line.size();
    if (length <= 8 || line.compare(0, 3, "+OK") != 0 || line[length - 3] != '>')
        return std::string::npos;
    size_t at = length - 4;
    while (at >= 2 && line[at] != '@')
        --at;
    if (at < 2)
        return std::string::npos;
    size_t open = at;
    while (open >= 2 && line[open] != '<')
        --open;
    return open >= 2 ? open : std::string::npos;
}

QELError sGreetClient(QELProxyPOP3Context* pop3, const std::string& line)
{
    const size_t open = sTimestampStart(line);
    QELIOVecItem segments[3];
    u32 count = 0;
    if (open != std::string::npos) {
        segments[count++] = sSegment(line.data(), open);
        segments[count++] = sSegment(kTimestampMarker, sizeof kTimestampMarker - 1);
        segments[count++] = sSegment(line.data() + open, line.size() - open);
    } else {
        segments[count++] = sSegment(line.data(), line.size() - 2);
        segments[count++] = sSegment(kAppendedMarker, sizeof kAppendedMarker - 1);
    }
    return QELProxyMailSendBuffersFlush(&pop3->mail, kQELProxyDirection_ToClient, count, segments);
}

// STLS toward the server unless TLS is not allowed there. A server that
// refuses it is used in clear unless TLS is required.
QELError sStartTLSWithServer(QELProxyPOP3Context* pop3)
{
    QELProxyMailContext* mail = &pop3->mail;
    if (mail->tlsWithServer == kQELProxyMailTLS_DontAllow)
        return kQELError_NoErr;
    bool positive = false;
    QELError err = QELProxyMailSendBufferFlush(mail, kQELProxyDirection_ToServer, "STLS\r\n", 6);
    if (err == kQELError_NoErr)
        err = QELProxyPOP3ReadServerReply(pop3, 0, &positive);
    if (err != kQELError_NoErr) {
        _qelProxyLogDebug(&mail->header, "start TLS with server failed (%d)", err);
        QELProxyMailSendErrorEvent(&mail->header, kQELError_StartTLSFailed, nullptr, 0);
        return kQELError_StartTLSFailed;
    }
    if (positive)
        return QELProxyMailStartTLS(mail, kQELProxyDirection_ToServer);
    return mail->tlsWithServer == kQELProxyMailTLS_Require ? kQELError_TLSRequired
                                                           : kQELError_NoErr;
}

// The start up to the client's greeting. `refused` tells that the server's
// greeting was no status line.
QELError sStart(QELProxyPOP3Context* pop3, bool* refused)
{
    QELProxyMailContext* mail = &pop3->mail;
    QELProxyMailMatch greeting{};
    QELError err = QELProxyMailMatchPCREReadLine(
        mail, kQELProxyDirection_FromServer, QELProxyPOP3Pattern(kQELProxyPOP3Pattern_SingleLine),
        "m:*", &greeting, nullptr);
    *refused = err == kQELError_MatchNotFound;
    if (err != kQELError_NoErr)
        return err;
    mail->serverConnected = 1;
    // A copy: starting TLS drops the greeting's bytes from the window.
    const u8* bytes = QELProxyPOP3RangeBytes(pop3, kQELProxyDirection_FromServer, greeting);
    const std::string line(reinterpret_cast<const char*>(bytes), QELProxyPOP3RangeLength(greeting));
    if (memmem(line.data(), line.size(), kGatewayMarker, sizeof kGatewayMarker - 1) != nullptr)
        mail->serverIsGateway = 1;
    err = sStartTLSWithServer(pop3);
    if (err == kQELError_NoErr)
        err = QELProxyMailRaiseServerConnected(mail);
    if (err == kQELError_NoErr)
        err = sGreetClient(pop3, line);
    return err;
}

// The client's answer when the session cannot start; its send's result is
// the session's.
QELError sRefuseClient(QELProxyPOP3Context* pop3, QELError err, bool refused)
{
    QELProxyMailContext* mail = &pop3->mail;
    mail->state = kQELProxyMailStateClosing;
    QELProxyMailMatch line{};
    if (refused && QELProxyMailMatchReadLine(mail, kQELProxyDirection_FromServer,
                                             &gQELProxyMailLineRegEx, 0, "%0m", &line) ==
                       kQELError_NoErr) {
        _qelProxyLogCritical(&mail->header, "server refused our connection");
        const u32 length = QELProxyPOP3RangeLength(line);
        return QELProxyMailSendFormattedFlush(
            mail, kQELProxyDirection_ToClient,
            "-ERR QEL Tesserand no pop3 service here (proxied server greeted us with: %b)\r\n",
            QELProxyPOP3RangeBytes(pop3, kQELProxyDirection_FromServer, line),
            length >= 2 ? length - 2 : 0);
    }
    _qelProxyLogDebug(&mail->header, "connecting to server failed (error %d)", err);
    return QELProxyMailSendFormattedFlush(mail, kQELProxyDirection_ToClient,
                                          "-ERR QEL Tesserand no pop3 service here\r\n");
}

// Where both windows stand: what a command consumed or read moves it.
struct WindowMark {
    u64 values[6];
    bool operator==(const WindowMark&) const = default;
};

WindowMark sMark(QELProxyMailContext* mail)
{
    const QELProxyData* client = QELProxyMailWindow(mail, kQELProxyDirection_FromClient);
    const QELProxyData* server = QELProxyMailWindow(mail, kQELProxyDirection_FromServer);
    return {{client->dataOffset, client->dataLength, client->cursor, server->dataOffset, server->dataLength,
             server->cursor}};
}

QELError sFilterStream(QELProxyContext* context)
{
    QELProxyPOP3Context* pop3 = QELProxyPOP3ContextOf(context);
    QELProxyMailContext* mail = &pop3->mail;
    if (mail->serverAddress == 0 || mail->serverPort == 0) {
        QELProxyMailFlushOutputBuffers(mail, 1, 1);
        return kQELError_NoServerIdentity;
    }
    bool refused = false;
    QELError err = sStart(pop3, &refused);
    if (err != kQELError_NoErr)
        return sRefuseClient(pop3, err, refused);
    mail->state = mail->tlsWithClient == kQELProxyMailTLS_Require
                      ? kQELProxyPOP3State_STLSRequired
                      : kQELProxyPOP3State_Authorization;
    QELProxyMailConsumeReadBuffer(mail, kQELProxyDirection_FromServer);
    do {
        const WindowMark before = sMark(mail);
        err = QELProxyPOP3HandleClientCommand(pop3);
        // A client line that no pattern takes is neither read nor skipped:
        // a command that left unread client bytes and both windows where
        // they stood would only repeat forever.
        if (err == kQELError_NoErr && mail->state != kQELProxyMailStateClosing &&
            QELProxyMailWindow(mail, kQELProxyDirection_FromClient)->dataLength != 0 && sMark(mail) == before) {
            mail->state = kQELProxyMailStateClosing;
            err = QELProxyMailSendFormattedFlush(mail, kQELProxyDirection_ToClient, "%s",
                                                 kQELProxyPOP3ClosingReply);
        }
    } while (err == kQELError_NoErr && mail->state != kQELProxyMailStateClosing);
    QELProxyMailFlushOutputBuffers(mail, 1, 1);
    return err;
}

} // namespace

QELError QELProxyPOP3FilterStream(QELProxyContext* context)
{
    if (context == nullptr)
        return kQELError_BadParameters;
    return qel::Guarded(kQELError_OutOfMemory, [&] { return sFilterStream(context); });
}
