// libFuzzer target: client bytes read by an IMAP4b session through the test
// host, command after command, in a state the first input byte chooses.
// Input: byte 0 the state (1 to 4) and the TLS flags; byte 1 the read size;
// with bit 0x80 of byte 0 the rest is wrapped as the literal of a refused
// line ("r APPEND x {n+}" in the state that requires STARTTLS) whose first
// line is the command "LIT NOOP", followed by one more command.
// Invariants: the session reads until the client's bytes are used up and
// ends; at most one reply line per line the client sent; no command tagged
// "LIT" is ever read (a dropped literal's bytes never become commands); at
// most one command line reaches the silent server; no read past the data,
// no crash and no leak (the sanitizers).
#include "harness/test_host.h"
#include "imap/frame/connection.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_context.h"
#include "imap/session/imap_proxy.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "fuzz_support.h"

namespace {

std::atomic<bool> gLiteralCommandRead{false};

QELError sLog(QELProxyEvent* event, void* /*user*/)
{
    const QELProxyLogEvent& log = event->data.log;
    const std::string_view text(log.text, log.length);
    if (text.rfind("read ", 0) == 0 && text.find("(tag LIT)") != std::string_view::npos)
        gLiteralCommandRead = true;
    return 0;
}

void sNoSleep(unsigned /*seconds*/)
{
}

size_t sLines(const std::string& bytes)
{
    size_t lines = 0;
    for (size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at + 2))
        ++lines;
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        QELProxy::SetBADResponseSleeper(&sNoSleep);
        QELProxyLibSetLoggingEventHandler(&sLog, nullptr);
        QELProxySetLogLevel(kQELProxyGlobalLogLevel, kQELProxyLogLevel_Debug);
        return QELProxyLibInit() == kQELError_NoErr;
    }();
    qelfuzz::Check(ready);
    if (size < 2)
        return 0;
    const bool literal = (data[0] & 0x80) != 0;
    u32 state = 1 + data[0] % 4;
    std::string client(reinterpret_cast<const char*>(data) + 2, size - 2);
    if (literal) {
        const std::string body = "LIT NOOP\r\n" + client;
        client = "r APPEND x {" + std::to_string(body.size()) + "+}\r\n" + body + "\r\nn NOOP\r\n";
        state = QELProxy::kIMAPState_STARTTLSRequired;
    }
    gLiteralCommandRead = false;

    qeltest::TestHost host;
    host.SetReadChunk(1 + data[1] % 61);
    host.ClientSends(client);
    qeltest::HostedContext proxy(host, kQELProxyService_IMAP4b);
    qelfuzz::Check(proxy.created() == kQELError_NoErr);
    auto* imap = reinterpret_cast<QELProxyNewIMAP4Context*>(proxy.get());
    imap->mail.tlsWithClient = static_cast<u8>(1 + (data[0] >> 2) % 3);
    imap->mail.tlsUpWithClient = (data[0] >> 4) & 1;
    QELProxy::IMAPProxy& session = *imap->proxy;
    session.state = state;

    // Every pass reads at least one byte or ends the session.
    for (size_t pass = 0; pass <= client.size() && session.state != QELProxy::kIMAPState_Ended;
         ++pass) {
        try {
            session.QueueNextClientCommand();
            session.RunNextClientCommand();
        } catch (const QELProxy::QELException&) {
            qelfuzz::Check(session.state == QELProxy::kIMAPState_Ended);
        }
    }
    qelfuzz::Check(session.state == QELProxy::kIMAPState_Ended);
    qelfuzz::Check(sLines(host.ClientReceived()) <= sLines(client));
    qelfuzz::Check(!literal || !gLiteralCommandRead);
    // The server answers nothing: the first command relayed to it ends the
    // session at its empty read.
    qelfuzz::Check(sLines(host.ServerReceived()) <= 1);
    return 0;
}
