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
    // What the server sends first, and its answer to EHLO.
    std::string greeting = "220 server.test ESMTP\r\n";
    std::string ehloReply =
        "250-server.test\r\n250-AUTH=LOGIN PLAIN\r\n250-STARTTLS\r\n250 8BITMIME\r\n";
    // Runs on the new context before the session.
    std::function<void(QELProxyContextRef)> configure;

    // The server answers the first rule whose prefix starts the line it was
    // sent (rules added later win), else by the line's command: EHLO the
    // reply above, STARTTLS "220 go", QUIT "221 bye", anything else "250 ok".
    void Answer(std::string prefix, std::string reply)
    {
        fRules.insert(fRules.begin(), {std::move(prefix), std::move(reply)});
    }

    // Makes the context, runs the session with the client's bytes and
    // returns the filter's result.
    QELError Run(const std::string& client);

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
    std::string Respond(std::string_view written);

    std::vector<std::pair<std::string, std::string>> fRules;
    std::unique_ptr<qeltest::HostedContext> fProxy;
};

} // namespace smtptest
