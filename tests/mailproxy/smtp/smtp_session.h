// One SMTP session through the in-process host: a client script, a server
// that answers each line it is sent from a list of rules, and what either
// side and the host saw.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QELproxy.h"
#include "harness/test_host.h"
#include "mailproxy/smtp/smtp_context.h"

namespace smtptest {

class ScriptedSession {
public:
    // The host passes every message on unchanged (action 3) unless a test
    // answers event 54 itself.
    ScriptedSession();

    // What the server sends first, and its answer to EHLO.
    std::string greeting = "220 server.test ESMTP\r\n";
    std::string ehloReply =
        "250-server.test\r\n250-AUTH=LOGIN PLAIN\r\n250-STARTTLS\r\n250 8BITMIME\r\n";
    // Runs on the new context before the session.
    std::function<void(QELProxyContextRef)> configure;

    // The server answers the first rule whose prefix starts the line it was
    // sent (rules added later win), else by the line's command: EHLO the
    // reply above, STARTTLS "220 go", QUIT "221 bye", DATA "354 go ahead",
    // anything else "250 ok". A rule with `nth` answers only the nth line
    // its prefix starts. After a 3xx reply to "DATA\r\n" the server takes
    // message bytes until CR LF "." CR LF and answers them by the prefix
    // kEndOfData, else "250 accepted".
    void Answer(std::string prefix, std::string reply, int nth = 0)
    {
        fRules.insert(fRules.begin(), {std::move(prefix), std::move(reply), nth, 0});
    }
    static constexpr char kEndOfData[] = "<end of data>";
    // Runs at the start of the server read that fetches a message's final
    // reply (the slow wait store-and-proxy serves), on the connection's
    // thread.
    std::function<void()> beforeFinalReply;
    // Each message the server took, its end line included.
    const std::vector<std::string>& Messages() const { return fMessages; }

    // Makes the context, runs the session with the client's bytes and
    // returns the filter's result.
    QELError Run(const std::string& client);
    // The same context and server, with no client: plays a replay record.
    QELError Replay(const u8* record, u32 length);

    qeltest::TestHost host;
    QELProxyContextRef context() const { return fProxy ? fProxy->get() : nullptr; }
    QELProxySMTPContext* smtp() const
    {
        return reinterpret_cast<QELProxySMTPContext*>(context());
    }
    // Everything the client received after the proxy's greeting line.
    std::string Replies() const;
    std::string ClientReceived() const { return host.ClientReceived(); }
    std::string ServerReceived() const { return host.ServerReceived(); }
    // The proxy's greeting for a one-line server greeting.
    static std::string Greeting(const std::string& server);
    // The EHLO reply the client gets with the defaults above.
    static const char kDefaultEHLO[];

private:
    struct Rule {
        std::string prefix;
        std::string reply;
        int nth;
        int seen;
    };
    std::string Respond(std::string_view written);
    std::string Command(std::string_view written);
    void Prepare(const std::string& client);

    std::vector<Rule> fRules;
    bool fInData = false;
    bool fDataEnded = false;
    std::string fData;
    std::vector<std::string> fMessages;
    std::unique_ptr<qeltest::HostedContext> fProxy;
};

} // namespace smtptest
