// libFuzzer target: client command lines run by an IMAP4b session through
// the test host against a scripted server that answers every literal
// announcement with a continuation request and every command line with an
// untagged line and its tagged OK.
// Input: byte 0 the state (2 to 4), the TLS-with-client option and the
// pipelined-STARTTLS mode (bit 0x80: the rest follows "s STARTTLS" CRLF in
// one read); byte 1 the read size; the rest the client's bytes.
// Invariants: at most one tagged reply per command line the client sent
// under that tag; with a command pipelined behind STARTTLS nothing reaches
// the server and no TLS starts; the session ends when the client's bytes
// are used up; no crash and no leak (the sanitizers).
#include "harness/test_host.h"
#include "imap/frame/connection.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_context.h"
#include "imap/session/imap_proxy.h"

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "fuzz_support.h"

namespace {

void sNoSleep(unsigned /*seconds*/)
{
}

// The server: reads what the proxy sends line by line, skipping literal
// bytes, and answers.
class ScriptedServer {
public:
    std::string Answer(std::string_view written)
    {
        std::string answer;
        for (const char c : written) {
            if (literalLeft_ > 0) {
                --literalLeft_;
                continue;
            }
            line_ += c;
            if (line_.size() < 2 || line_.compare(line_.size() - 2, 2, "\r\n") != 0)
                continue;
            if (tag_.empty())
                tag_ = line_.substr(0, line_.find(' '));
            const size_t open = line_.rfind('{');
            if (open != std::string::npos && line_.size() >= 3 && line_[line_.size() - 3] == '}') {
                literalLeft_ = std::strtoull(line_.c_str() + open + 1, nullptr, 10);
                answer += "+ go ahead\r\n";
            } else if (!tag_.empty() && tag_.find_first_of("+*\r\n") == std::string::npos) {
                answer += "* 1 EXISTS\r\n" + tag_ + " OK done\r\n";
                tag_.clear();
            } else {
                tag_.clear();
            }
            line_.clear();
        }
        return answer;
    }

private:
    std::string line_;
    std::string tag_;
    unsigned long long literalLeft_ = 0;
};

// How many lines of `bytes` begin with each tag (the text before the first
// blank). For the proxy's replies (`replies`), the reader's answers to lines
// that hold no command are left out: their tags are whatever the line began
// with.
std::map<std::string, size_t> sTagged(const std::string& bytes, bool replies)
{
    std::map<std::string, size_t> tags;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos)
            end = bytes.size();
        const std::string_view line(bytes.data() + start, end - start);
        const size_t blank = line.find(' ');
        if (blank != std::string_view::npos && blank > 0 &&
            (!replies ||
             line.substr(blank) != " BAD Syntax error, command unrecognized"))
            ++tags[std::string(line.substr(0, blank))];
        start = end + 2;
    }
    return tags;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        QELProxy::SetBADResponseSleeper(&sNoSleep);
        return QELProxyLibInit() == kQELError_NoErr;
    }();
    qelfuzz::Check(ready);
    if (size < 2)
        return 0;
    const bool pipelined = (data[0] & 0x80) != 0 && size > 2;
    std::string client(reinterpret_cast<const char*>(data) + 2, size - 2);
    if (pipelined)
        client = "s STARTTLS\r\n" + client;

    qeltest::TestHost host;
    ScriptedServer server;
    host.OnServerWrite([&server](std::string_view written) { return server.Answer(written); });
    if (pipelined)
        host.SetReadSizes({client.size()});
    else
        host.SetReadChunk(1 + data[1] % 61);
    host.ClientSends(client);
    qeltest::HostedContext proxy(host, kQELProxyService_IMAP4b);
    qelfuzz::Check(proxy.created() == kQELError_NoErr);
    auto* imap = reinterpret_cast<QELProxyNewIMAP4Context*>(proxy.get());
    imap->mail.tlsWithClient = pipelined ? 2 : static_cast<u8>(1 + (data[0] >> 2) % 3);
    QELProxy::IMAPProxy& session = *imap->proxy;
    session.state = pipelined ? 2u : 2u + data[0] % 3;

    for (size_t pass = 0; pass <= client.size() && session.state != QELProxy::kIMAPState_Ended;
         ++pass) {
        try {
            session.QueueNextClientCommand();
            session.RunNextClientCommand();
        } catch (const QELProxy::QELException&) {
            qelfuzz::Check(session.state == QELProxy::kIMAPState_Ended);
        }
    }
    session.client.Flush_nothrow();
    qelfuzz::Check(session.state == QELProxy::kIMAPState_Ended);

    const std::map<std::string, size_t> sent = sTagged(client, false);
    for (const auto& [tag, count] : sTagged(host.ClientReceived(), true)) {
        if (tag == "*" || tag == "+")
            continue;
        const auto it = sent.find(tag);
        qelfuzz::Check(it != sent.end() && count <= it->second);
    }
    if (pipelined) {
        qelfuzz::Check(host.ServerReceived().empty());
        qelfuzz::Check(host.Count(kQELProxyEvent_StartTLS) == 0);
    }
    return 0;
}
