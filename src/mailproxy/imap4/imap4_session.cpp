// One classic IMAP4 connection from the server's greeting to the end: the
// server's capabilities, TLS toward the server, the server-connected event,
// the client's greeting quoting the server's, then the command loop.
#include <cstring>
#include <string>
#include <string_view>

#include "core/entry_guard.h"
#include "core/log/logging.h"
#include "mailproxy/common/mail_formatted_send.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/common/mail_patterns.h"
#include "mailproxy/common/session_events.h"
#include "mailproxy/common/start_tls.h"
#include "mailproxy/imap4/imap4_reader.h"
#include "mailproxy/imap4/imap4_session.h"
#include "mailproxy/imapwire/imap_string_writer.h"

namespace {

constexpr std::string_view kGatewayMarker = "QEL Tesserand IMAP4rev1 service ready";

std::string sLineText(const QELProxyMailMatch& line)
{
    const u8* bytes = QELProxyIMAP4MatchBytes(line);
    u64 length = line.end > line.start ? static_cast<u64>(line.end - line.start) : 0;
    if (length >= 2 && bytes[length - 2] == '\r' && bytes[length - 1] == '\n')
        length -= 2;
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

QELError sCapabilities(QELProxyIMAP4Context* imap)
{
    return QELProxyIMAP4SendTaggedCommandToServer(imap, 0, nullptr, nullptr, "CAPABILITY\r\n");
}

QELError sStartTLSWithServer(QELProxyIMAP4Context* imap)
{
    QELProxyMailContext& mail = imap->mail;
    if (mail.tlsWithServer == kQELProxyMailTLS_DontAllow)
        return kQELError_NoErr;
    if (!imap->serverHasSTARTTLS)
        return mail.tlsWithServer == kQELProxyMailTLS_Require ? kQELError_TLSRequired
                                                              : kQELError_NoErr;
    u8 type = 0;
    QELError err =
        QELProxyIMAP4SendTaggedCommandToServer(imap, 0, &type, nullptr, "STARTTLS\r\n");
    if (err != kQELError_NoErr)
        return err;
    if (type == kIMAP4Reply_OK) {
        err = QELProxyMailStartTLS(&mail, kQELProxyDirection_ToServer);
        return err == kQELError_NoErr ? sCapabilities(imap) : err;
    }
    if (mail.tlsWithServer == kQELProxyMailTLS_Require)
        return kQELError_TLSRequired;
    _qelProxyLogDebug(&mail.header, "start TLS with server failed (%d)", kQELError_StartTLSFailed);
    QELProxyMailSendErrorEvent(&mail.header, kQELError_StartTLSFailed, nullptr, 0);
    return kQELError_StartTLSFailed;
}

// Steps up to the client's greeting. `refused` gets the server's line when
// its greeting was no untagged OK.
QELError sConnect(QELProxyIMAP4Context* imap, bool* refused, std::string* refusedLine)
{
    QELProxyMailContext& mail = imap->mail;
    u8 type = 0;
    QELProxyMailMatch line{};
    QELError err = QELProxyIMAP4ReadUntilTaggedReply(imap, "*", 1, 0, 1, &type, &line);
    if (err == kQELError_MatchNotFound) {
        QELProxyMailMatch unreadable{};
        err = QELProxyMailMatchReadLine(&mail, kIMAP4Server, &gQELProxyMailLineRegEx, 0, "%0m",
                                        &unreadable);
        if (err != kQELError_NoErr)
            return err;
        *refused = true;
        *refusedLine = sLineText(unreadable);
        return kQELError_MatchNotFound;
    }
    if (err != kQELError_NoErr)
        return err;
    std::string greeting = sLineText(line);
    if (type != kIMAP4Reply_OK) {
        *refused = true;
        *refusedLine = std::move(greeting);
        return kQELError_MatchNotFound;
    }
    mail.serverConnected = 1;
    if (greeting.find(kGatewayMarker) != std::string::npos)
        mail.serverIsGateway = 1;
    err = sCapabilities(imap);
    if (err == kQELError_NoErr)
        err = sStartTLSWithServer(imap);
    if (err == kQELError_NoErr)
        err = QELProxyMailRaiseServerConnected(&mail);
    if (err == kQELError_NoErr)
        err = QELProxyMailSendFormattedFlush(
            &mail, kQELProxyDirection_ToClient,
            "* OK QEL Tesserand IMAP4rev1 service ready (proxied server greeted us with: %b)\r\n",
            greeting.data(), static_cast<u32>(greeting.size()));
    return err;
}

QELError sRefuseClient(QELProxyIMAP4Context* imap, QELError err, bool refused,
                       const std::string& line)
{
    QELProxyMailContext& mail = imap->mail;
    mail.state = kQELProxyMailStateClosing;
    if (refused) {
        _qelProxyLogDebug(&mail.header, "server refused our connection");
        const std::string quoted = QELIMAPWireCleanResponseText(line);
        err = QELProxyMailSendFormattedFlush(
            &mail, kQELProxyDirection_ToClient,
            "* BYE QEL Tesserand no imap4 service here (proxied server greeted us with: %b)\r\n",
            quoted.data(), static_cast<u32>(quoted.size()));
        if (err == kQELError_NoErr)
            return err;
    }
    _qelProxyLogDebug(&mail.header, "connecting to server failed (error %d)", err);
    return QELProxyMailSendFormattedFlush(&mail, kQELProxyDirection_ToClient,
                                          "* BYE QEL Tesserand no imap4 service here\r\n");
}

QELError sFilterStream(QELProxyContext* context)
{
    QELProxyIMAP4Context* imap = QELProxyIMAP4ContextOf(context);
    QELProxyMailContext& mail = imap->mail;
    bool refused = false;
    std::string refusedLine;
    QELError err = sConnect(imap, &refused, &refusedLine);
    if (err != kQELError_NoErr)
        return sRefuseClient(imap, err, refused, refusedLine);
    mail.state = mail.tlsWithClient == kQELProxyMailTLS_Require
                     ? kQELProxyIMAP4State_STARTTLSRequired
                     : kQELProxyIMAP4State_NotAuthenticated;
    QELProxyMailConsumeReadBuffer(&mail, kIMAP4Server);
    do {
        err = QELProxyIMAP4HandleClientCommand(imap);
    } while (err == kQELError_NoErr && mail.state != kQELProxyMailStateClosing);
    QELProxyMailFlushOutputBuffers(&mail, 1, 1);
    return err;
}

} // namespace

QELError QELProxyIMAP4FilterStream(QELProxyContext* context)
{
    if (context == nullptr)
        return kQELError_BadParameters;
    return qel::Guarded(kQELError_OutOfMemory, [&] { return sFilterStream(context); });
}
