// The start of a session: the server's greeting, its capabilities, TLS
// toward the server and the proxy's own banner to the client.
#include "core/log/logging.h"
#include "imap/frame/c_boundary.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_proxy.h"
#include "imap/session/scope_exit.h"
#include "mailproxy/common/session_events.h"
#include "mailproxy/common/start_tls.h"

namespace QELProxy {

namespace {

constexpr const char* kNoServiceBanner = "* BYE QEL Tesserand no imap4 service here";
constexpr const char* kReadyBanner = "* OK QEL Tesserand IMAP4rev1 service ready";
// A proxy of this kind says this in its banner: the server is a gateway.
constexpr std::string_view kGatewayPhrase = "QEL Tesserand IMAP4rev1 service ready";
constexpr u8 kServerConnection = kQELProxyDirection_ToServer;

} // namespace

void IMAPProxy::ConnectToServer()
{
    std::string greeting;
    IMAPClientConnection clientSide = client;
    ScopeExit consume([&clientSide] { clientSide.ConsumeReadBuffer(); });
    try {
        EResponseType type = kIMAPResponse_Other;
        readingGreeting = true;
        ScopeExit greetingRead([this] { readingGreeting = false; });
        const std::string line =
            ReadUntilTaggedReply("*", false, true, type, nullptr, kConsumeNone, kBlockingRead);
        greeting = line.size() >= 2 ? line.substr(0, line.size() - 2) : std::string();
        readingGreeting = false;
        if (type != kIMAPResponse_OK) {
            Send_Banner(kNoServiceBanner, greeting);
            state = kIMAPState_Ended;
            return;
        }
        mailContext->serverConnected = 1;
        mailContext->serverIsGateway = greeting.find(kGatewayPhrase) != std::string::npos;
        Send_CAPABILITY();
        if (mailContext->tlsWithServer != kQELProxyMailTLS_DontAllow) {
            if (serverHasSTARTTLS)
                StartTLS();
            else if (mailContext->tlsWithServer == kQELProxyMailTLS_Require)
                QEL_THROW("ConnectToServer", kQELError_TLSRequired);
        }
        QEL_THROW_IF_ERROR("ConnectToServer", QELProxyMailRaiseServerConnected(mailContext));
        Send_Banner(kReadyBanner, greeting);
        state = mailContext->tlsWithClient == kQELProxyMailTLS_Require
                    ? kIMAPState_STARTTLSRequired
                    : kIMAPState_NotAuthenticated;
    } catch (...) {
        QELProxySwallowAll([this, &greeting] { Send_Banner(kNoServiceBanner, greeting); });
        state = kIMAPState_Ended;
        throw;
    }
}

void IMAPProxy::Send_Banner(const std::string& banner, const std::string& greeting)
{
    std::string text = banner;
    if (!greeting.empty())
        text += " (proxied server greeted us with: " + greeting + ")";
    text += "\r\n";
    client.Send(text);
    client.Flush();
}

void IMAPProxy::StartTLS()
{
    try {
        if (Send_STARTTLS() == kIMAPResponse_OK) {
            // The helper refuses bytes that followed the OK in clear.
            QEL_THROW_IF_ERROR("StartTLS", QELProxyMailStartTLS(mailContext, kServerConnection));
            Send_CAPABILITY();
            return;
        }
        if (mailContext->tlsWithServer == kQELProxyMailTLS_Require)
            QEL_THROW("StartTLS", kQELError_TLSRequired);
        QELProxyMailSendErrorEvent(&mailContext->header, kQELError_StartTLSFailed, nullptr, 0);
        serverHasSTARTTLS = 0;
    } catch (const QELException& e) {
        _qelProxyLogDebug(&mailContext->header, "start TLS with server failed (%d)", e.code());
        throw;
    }
}

EResponseType IMAPProxy::Send_STARTTLS()
{
    EResponseType type = kIMAPResponse_Other;
    SendTaggedCommandToServer(false, type, "STARTTLS\r\n", kConsumeNone);
    return type;
}

EResponseType IMAPProxy::Send_CAPABILITY()
{
    EResponseType type = kIMAPResponse_Other;
    SendTaggedCommandToServer(false, type, "CAPABILITY\r\n", kConsumeNone);
    return type;
}

} // namespace QELProxy
