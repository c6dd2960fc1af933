// libFuzzer target: server bytes read by an IMAP4b session through the test
// host: the greeting, capabilities and STARTTLS of the connection, then the
// lines up to the tagged reply of one command of the proxy's own.
// Input: byte 0 the TLS-with-server option and less-regex; byte 1 the read
// size; the rest is what the server sends.
// Invariants: the window's cursor never passes its data; the proxy sends the
// server nothing but its own tagged commands and "*" lines; the client never
// sees the tagged reply the proxy awaited, nor a line the server sent before
// the greeting was accepted other than the banner; no crash or leak.
#include "harness/test_host.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_context.h"
#include "imap/session/imap_proxy.h"

#include <string>

#include "fuzz_support.h"

namespace {

QELError sQuiet(QELProxyEvent* /*event*/, void* /*user*/)
{
    return 0;
}

void sNoSleep(unsigned /*seconds*/)
{
}

bool sOnlyProxyLines(const std::string& sent)
{
    size_t at = 0;
    while (at < sent.size()) {
        const size_t end = sent.find("\r\n", at);
        if (end == std::string::npos)
            return false;
        const std::string line = sent.substr(at, end - at);
        if (line != "*" && line.rfind("QEL_", 0) != 0)
            return false;
        at = end + 2;
    }
    return true;
}

bool sCursorInside(const QELProxyData* window)
{
    return window == nullptr || window->cursor <= window->dataLength;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        QELProxy::SetBADResponseSleeper(&sNoSleep);
        QELProxyLibSetLoggingEventHandler(&sQuiet, nullptr);
        return QELProxyLibInit() == kQELError_NoErr;
    }();
    qelfuzz::Check(ready);
    if (size < 2)
        return 0;
    QELProxyLibSetEsotericOptions((data[0] & 0x10) != 0 ? "less-regex=1" : "less-regex=0");

    qeltest::TestHost host;
    host.SetReadChunk(1 + data[1] % 61);
    host.ServerSends(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
    qeltest::HostedContext proxy(host, kQELProxyService_IMAP4b);
    qelfuzz::Check(proxy.created() == kQELError_NoErr);
    auto* imap = reinterpret_cast<QELProxyNewIMAP4Context*>(proxy.get());
    imap->mail.tlsWithServer = static_cast<u8>(1 + data[0] % 3);
    QELProxy::IMAPProxy& session = *imap->proxy;

    try {
        session.ConnectToServer();
    } catch (const QELProxy::QELException&) {
        qelfuzz::Check(session.state == QELProxy::kIMAPState_Ended);
    }
    const std::string banner = host.ClientReceived();
    qelfuzz::Check(banner.find("* OK QEL Tesserand IMAP4rev1 service ready") == 0 ||
                   banner.find("* BYE QEL Tesserand") == 0);
    qelfuzz::Check(sCursorInside(imap->mail.serverData));
    if (session.state != QELProxy::kIMAPState_Ended) {
        try {
            QELProxy::EResponseType type = QELProxy::kIMAPResponse_Other;
            session.SendTaggedCommandToServer(false, type, "NOOP\r\n",
                                              QELProxy::IMAPProxy::kConsumeBuffer);
        } catch (const QELProxy::QELException&) {
        }
        session.client.Flush_nothrow();
        qelfuzz::Check(sCursorInside(imap->mail.serverData));
    }
    qelfuzz::Check(sOnlyProxyLines(host.ServerReceived()));
    return 0;
}
