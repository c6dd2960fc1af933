// libFuzzer target: APPEND commands (and whatever else the bytes hold) run
// by an IMAP4b session while the sent-items list is set, so every APPEND is
// read by the proxy itself and shown to a host that answers the
// stored-message event in turn: not at all, with a refusal (NO or BAD, its
// text holding line ends), with processing options, or with an error. The
// scripted server answers every literal announcement with a continuation
// request and every command line with an untagged line and its tagged OK.
// Input: byte 0 the first of the host's answers and the state (3 or 4);
// byte 1 the read size; the rest the client's bytes.
// Invariants: at most one tagged reply per command line the client sent
// under that tag; the server is never left inside an APPEND's literal (the
// proxy uploads only a message it read whole); the session ends when the
// client's bytes are used up; no crash and no leak (the sanitizers).
#include "harness/test_host.h"
#include "imap/frame/connection.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_context.h"
#include "imap/session/imap_proxy.h"

#include <cstdlib>
#include <cstring>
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
            if (tag_.empty()) {
                tag_ = line_.substr(0, line_.find(' '));
                append_ = line_.compare(tag_.size(), 8, " APPEND ") == 0;
            }
            const size_t open = line_.rfind('{');
            if (open != std::string::npos && line_.size() >= 3 && line_[line_.size() - 3] == '}') {
                literalLeft_ = std::strtoull(line_.c_str() + open + 1, nullptr, 10);
                answer += "+ go ahead\r\n";
            } else if (!tag_.empty() && tag_.find_first_of("+*\r\n") == std::string::npos) {
                answer += "* 1 EXISTS\r\n" + tag_ + " OK done\r\n";
                tag_.clear();
                append_ = false;
            } else {
                tag_.clear();
                append_ = false;
            }
            line_.clear();
        }
        return answer;
    }
    bool InsideAppendLiteral() const { return append_ && literalLeft_ > 0; }

private:
    std::string line_;
    std::string tag_;
    bool append_ = false;
    unsigned long long literalLeft_ = 0;
};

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
            (!replies || line.substr(blank) != " BAD Syntax error, command unrecognized"))
            ++tags[std::string(line.substr(0, blank))];
        start = end + 2;
    }
    return tags;
}

QELError sAnswer(QELProxyEvent& event, unsigned turn)
{
    static const char kFooter[] = "-- stored";
    switch (turn % 6) {
    case 1:
        return QELProxyMailBlockStoredMessage(&event, "not\r\n* BYE stored", 1);
    case 2:
        return QELProxyMailBlockStoredMessage(&event, "refused", 0);
    case 3:
    case 4: {
        QELProxyMailProcessMessageOptions options;
        QELProxyMailInitProcessMessageOptions(&options);
        options.action = 1;
        options.footerAction = 2;
        options.footer = static_cast<u8*>(std::malloc(sizeof kFooter - 1));
        if (options.footer != nullptr) {
            std::memcpy(options.footer, kFooter, sizeof kFooter - 1);
            options.footerSize = sizeof kFooter - 1;
        }
        const QELError err = QELProxyMailSetStoredMessageProcessOptions(&event, &options);
        QELProxyMailFreeProcessMessageOptions(&options);
        if (err == kQELError_NoErr && turn % 6 == 4)
            return QELProxyMailSetStoredMessagePassthruOnFailure(&event, 1);
        return err;
    }
    case 5:
        return kQELError_UserAbort;
    default:
        return kQELError_NoErr;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        QELProxy::SetBADResponseSleeper(&sNoSleep);
        const char* folders[] = {"SENT*", "DRAFTS"};
        return QELProxyLibInit() == kQELError_NoErr &&
               QELProxyIMAPSetSentItemsFolderList(folders, 2) == kQELError_NoErr;
    }();
    qelfuzz::Check(ready);
    if (size < 2)
        return 0;
    const std::string client(reinterpret_cast<const char*>(data) + 2, size - 2);

    qeltest::TestHost host;
    ScriptedServer server;
    host.OnServerWrite([&server](std::string_view written) { return server.Answer(written); });
    unsigned turn = data[0];
    host.OnEvent(kQELProxyEvent_StoredMessage,
                 [&turn](QELProxyEvent& event) { return sAnswer(event, turn++); });
    host.SetReadChunk(1 + data[1] % 61);
    host.ClientSends(client);
    qeltest::HostedContext proxy(host, kQELProxyService_IMAP4b);
    qelfuzz::Check(proxy.created() == kQELError_NoErr);
    auto* imap = reinterpret_cast<QELProxyNewIMAP4Context*>(proxy.get());
    imap->mail.tlsWithClient = 1;
    QELProxy::IMAPProxy& session = *imap->proxy;
    session.state = 3u + (data[0] >> 7);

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
    qelfuzz::Check(!server.InsideAppendLiteral());

    const std::map<std::string, size_t> sent = sTagged(client, false);
    for (const auto& [tag, count] : sTagged(host.ClientReceived(), true)) {
        if (tag == "*" || tag == "+")
            continue;
        const auto it = sent.find(tag);
        qelfuzz::Check(it != sent.end() && count <= it->second);
    }
    return 0;
}
