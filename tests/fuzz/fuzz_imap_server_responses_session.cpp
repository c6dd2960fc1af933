// libFuzzer target: server bytes read by an IMAP4b session through the test
// host: the greeting, capabilities and STARTTLS of the connection, then the
// lines up to the tagged reply of one command of the proxy's own.
// Input: byte 0 the TLS-with-server option and less-regex; byte 1 the read
// size; the rest is what the server sends.
// Invariants: the window's cursor never passes its data; the proxy sends the
// server nothing but its own tagged commands and "*" lines; nothing of a line
// the reader withholds reaches the client: no reply in the proxy's tag form,
// no continuation request, no capability list (untagged or as a response
// code with arguments); the client sees nothing the server sent before the
// greeting was accepted other than the banner; no crash or leak.
#include "harness/test_host.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_context.h"
#include "imap/session/imap_proxy.h"

#include <cctype>
#include <string>
#include <string_view>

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

bool sStartsWithI(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) !=
            std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The count of the literal a line announces at its end ("{n}"), else 0.
size_t sAnnouncedLiteral(std::string_view line)
{
    if (line.empty() || line.back() != '}')
        return 0;
    const size_t open = line.rfind('{');
    if (open == std::string_view::npos || open + 2 > line.size() - 1)
        return 0;
    size_t count = 0;
    for (size_t i = open + 1; i + 1 < line.size(); ++i) {
        if (line[i] < '0' || line[i] > '9' || count > 100000000)
            return 0;
        count = count * 10 + static_cast<size_t>(line[i] - '0');
    }
    return count;
}

// A line the reader withholds: a reply in the proxy's own tag form, a
// continuation request (every command here is the proxy's), a capability
// list, or a status line whose response code carries one.
bool sWithheld(std::string_view line, const std::string& ownTags)
{
    if (line.rfind(ownTags, 0) == 0 || line.rfind("+", 0) == 0)
        return true;
    if (sStartsWithI(line, "* CAPABILITY") &&
        (line.size() == 12 || line[12] == ' '))
        return true;
    // A status line: "*" or a tag a client reads as one, then the status.
    const size_t tagEnd = line.find(' ');
    if (tagEnd == std::string_view::npos || tagEnd == 0)
        return false;
    const std::string_view tag = line.substr(0, tagEnd);
    if (tag != "*" && tag.find_first_of("(){%*\"\\]+") != std::string_view::npos)
        return false;
    const std::string_view rest = line.substr(tagEnd + 1);
    for (const std::string_view status : {"OK [", "NO [", "BAD [", "BYE [", "PREAUTH ["})
        if (sStartsWithI(rest, status))
            return sStartsWithI(rest.substr(status.size()), "CAPABILITY ");
    return false;
}

// Walks what the client got line by line as a client would: the bytes of a
// literal a line announces are data, and the line goes on after them.
bool sNothingWithheldReachesTheClient(const std::string& received, const std::string& ownTags)
{
    size_t at = 0;
    bool lineStart = true;
    while (at < received.size()) {
        const size_t end = received.find("\r\n", at);
        const std::string_view piece(received.data() + at,
                                     (end == std::string::npos ? received.size() : end) - at);
        if (lineStart && sWithheld(piece, ownTags))
            return false;
        if (end == std::string::npos)
            break;
        const size_t literal = sAnnouncedLiteral(piece);
        lineStart = literal == 0;
        at = end + 2 + literal;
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
    const std::string ownTags = "QEL_" + std::to_string(session.tagGenerator.id) + "_";
    qelfuzz::Check(sNothingWithheldReachesTheClient(host.ClientReceived(), ownTags));
    return 0;
}
