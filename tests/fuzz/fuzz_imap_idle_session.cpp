// libFuzzer target: IDLE in a session that has selected a mailbox, through
// the test host, against fuzzed server bytes and a fuzzed client line.
// Input: byte 0 the read size; bytes 1 and 2 (little endian) how many of
// the rest the server sends; the server's bytes arrive after "f1 IDLE" in
// pieces of the read size, one piece per wait; then the client's bytes.
// Invariants: the waits stay bounded by the bytes delivered (no spin), the
// scripted input is never waited past (the host reports a close), at most
// one tagged reply for the IDLE tag reaches the client, and the session
// ends or goes on with nothing of IDLE left; no crash and no leak.
#include "harness/test_host.h"
#include "imap/frame/connection.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_context.h"
#include "imap/session/imap_proxy.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"

namespace {

void sNoSleep(unsigned /*seconds*/)
{
}

// Lines of the client's stream that begin with `tag` and a blank; the bytes
// of the literals the lines announce are skipped, as a client reads them.
size_t sTaggedLines(const std::string& bytes, const std::string& tag)
{
    size_t count = 0;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos)
            break;
        const std::string_view line(bytes.data() + start, end - start);
        if (line.substr(0, tag.size() + 1) == tag + " ")
            ++count;
        start = end + 2;
        const size_t open = line.rfind('{');
        if (open != std::string_view::npos && line.size() > open + 2 && line.back() == '}') {
            const std::string_view digits = line.substr(open + 1, line.size() - open - 2);
            if (digits.size() <= 9 && digits.find_first_not_of("0123456789") == std::string::npos)
                start += std::strtoull(std::string(digits).c_str(), nullptr, 10);
        }
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        QELProxy::SetBADResponseSleeper(&sNoSleep);
        return QELProxyLibInit() == kQELError_NoErr;
    }();
    qelfuzz::Check(ready);
    if (size < 3)
        return 0;
    const size_t chunk = 1 + data[0] % 97;
    const size_t rest = size - 3;
    const size_t serverSize = std::min<size_t>(rest, data[1] | (data[2] << 8));
    const std::string server(reinterpret_cast<const char*>(data) + 3, serverSize);
    const std::string client(reinterpret_cast<const char*>(data) + 3 + serverSize,
                             rest - serverSize);

    qeltest::TestHost host;
    size_t serverAt = 0;
    bool idleSent = false;
    bool clientFed = false;
    host.OnServerWrite([&](std::string_view written) {
        if (!idleSent && written.find("f1 IDLE\r\n") != std::string_view::npos) {
            idleSent = true;
            serverAt = std::min(chunk, server.size());
            return server.substr(0, serverAt);
        }
        return std::string();
    });
    // One wait hands over the next piece of the server's bytes, and once
    // they are all out the client's line; after that nothing is readable.
    host.OnEvent(kQELProxyEvent_Select, [&](QELProxyEvent& event) {
        event.data.select.clientReadable = 0;
        event.data.select.serverReadable = 0;
        if (serverAt < server.size()) {
            const size_t piece = std::min(chunk, server.size() - serverAt);
            host.ServerSends(std::string_view(server).substr(serverAt, piece));
            serverAt += piece;
            event.data.select.serverReadable = 1;
        } else if (!clientFed && !client.empty()) {
            clientFed = true;
            host.ClientSends(client);
            event.data.select.clientReadable = 1;
        }
        return kQELError_NoErr;
    });
    host.ClientSends("f1 IDLE\r\n");
    qeltest::HostedContext proxy(host, kQELProxyService_IMAP4b);
    qelfuzz::Check(proxy.created() == kQELError_NoErr);
    auto* imap = reinterpret_cast<QELProxyNewIMAP4Context*>(proxy.get());
    QELProxy::IMAPProxy& session = *imap->proxy;
    session.state = QELProxy::kIMAPState_Selected;
    session.serverHasIDLE = 1;
    session.existsCount = 5;

    try {
        if (session.QueueNextClientCommand())
            session.RunNextClientCommand();
    } catch (const QELProxy::QELException&) {
        qelfuzz::Check(session.state == QELProxy::kIMAPState_Ended);
    }
    session.client.Flush_nothrow();

    // The wait loop and the mail layer's reads (while delayed output waits)
    // both ask the host to wait; each piece handed over ends at most two.
    qelfuzz::Check(host.Count(kQELProxyEvent_Select) <= 2 * (server.size() + client.size()) + 8);
    qelfuzz::Check(sTaggedLines(host.ClientReceived(), "f1") <= 1);
    return 0;
}
