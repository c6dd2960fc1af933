// The scripted SMTP session of the session tests.
#include "mailproxy/smtp/smtp_session.h"

#include <gtest/gtest.h>

namespace smtptest {

const char ScriptedSession::kDefaultEHLO[] =
    "250-proxy.test\r\n250-STARTTLS\r\n250-AUTH=PLAIN LOGIN\r\n250-AUTH PLAIN LOGIN\r\n"
    "250-8BITMIME\r\n250 OVID\r\n";

std::string ScriptedSession::Greeting(const std::string& server)
{
    return "220 proxy.test QEL Tesserand service ready (proxied server greeted us with: " +
           server.substr(0, server.size() - 2) + ")\r\n";
}

std::string ScriptedSession::Respond(std::string_view written)
{
    // One write carries one line (every send toward the server is flushed).
    for (const auto& [prefix, reply] : fRules)
        if (written.substr(0, prefix.size()) == prefix)
            return reply;
    if (written.substr(0, 5) == "EHLO ")
        return ehloReply;
    if (written == "STARTTLS\r\n")
        return "220 go\r\n";
    if (written == "QUIT\r\n")
        return "221 bye\r\n";
    return "250 ok\r\n";
}

QELError ScriptedSession::Run(const std::string& client)
{
    fProxy = std::make_unique<qeltest::HostedContext>(host, kQELProxyService_SMTP);
    EXPECT_EQ(fProxy->created(), kQELError_NoErr);
    EXPECT_EQ(QELProxyMailSetHostNameOption(fProxy->get(), "proxy.test"), kQELError_NoErr);
    if (configure)
        configure(fProxy->get());
    host.ServerSends(greeting);
    host.ClientSends(client);
    host.OnServerWrite([this](std::string_view written) { return Respond(written); });
    return fProxy->Run();
}

std::string ScriptedSession::Replies() const
{
    const std::string all = host.ClientReceived();
    // The greeting may span lines; it ends with the first line whose code
    // is followed by a blank.
    size_t at = 0;
    while (at < all.size()) {
        const size_t end = all.find("\r\n", at);
        if (end == std::string::npos)
            return {};
        const bool last = all.compare(at + 3, 1, " ") == 0;
        at = end + 2;
        if (last)
            break;
    }
    return all.substr(at);
}

} // namespace smtptest
