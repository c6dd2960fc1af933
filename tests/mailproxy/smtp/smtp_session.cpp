// The scripted SMTP session of the session tests.
#include "mailproxy/smtp/smtp_session.h"

#include <gtest/gtest.h>

namespace smtptest {

const char ScriptedSession::kDefaultEHLO[] =
    "250-proxy.test\r\n250-STARTTLS\r\n250-AUTH=PLAIN LOGIN\r\n250-AUTH PLAIN LOGIN\r\n"
    "250-8BITMIME\r\n250 OVID\r\n";

ScriptedSession::ScriptedSession()
{
    host.OnEvent(kQELProxyEvent_ProcessMessage, [](QELProxyEvent& event) {
        event.data.processMessage.options.action = 3;
        return QELError{0};
    });
}

std::string ScriptedSession::Greeting(const std::string& server)
{
    return "220 proxy.test QEL Tesserand service ready (proxied server greeted us with: " +
           server.substr(0, server.size() - 2) + ")\r\n";
}

std::string ScriptedSession::Command(std::string_view written)
{
    std::string found;
    bool answered = false;
    // Every rule counts the lines its prefix starts, answering or not.
    for (Rule& rule : fRules) {
        if (written.substr(0, rule.prefix.size()) != rule.prefix)
            continue;
        ++rule.seen;
        if (!answered && (rule.nth == 0 || rule.nth == rule.seen)) {
            found = rule.reply;
            answered = true;
        }
    }
    if (answered)
        return found;
    if (written.substr(0, 5) == "EHLO ")
        return ehloReply;
    if (written == "STARTTLS\r\n")
        return "220 go\r\n";
    if (written == "QUIT\r\n")
        return "221 bye\r\n";
    if (written == "DATA\r\n")
        return "354 go ahead\r\n";
    if (written == kEndOfData)
        return "250 accepted\r\n";
    return "250 ok\r\n";
}

std::string ScriptedSession::Respond(std::string_view written)
{
    if (fInData) {
        fData.append(written);
        const bool ended = fData == ".\r\n" ||
                           (fData.size() >= 5 && fData.compare(fData.size() - 5, 5, "\r\n.\r\n") == 0);
        if (!ended)
            return {};
        fInData = false;
        fDataEnded = true;
        fMessages.push_back(std::move(fData));
        fData.clear();
        return Command(kEndOfData);
    }
    // One write carries one command line (every send toward the server is
    // flushed).
    std::string reply = Command(written);
    if (written == "DATA\r\n" && !reply.empty() && reply[0] == '3')
        fInData = true;
    return reply;
}

void ScriptedSession::Prepare(const std::string& client)
{
    fProxy = std::make_unique<qeltest::HostedContext>(host, kQELProxyService_SMTP);
    EXPECT_EQ(fProxy->created(), kQELError_NoErr);
    EXPECT_EQ(QELProxyMailSetHostNameOption(fProxy->get(), "proxy.test"), kQELError_NoErr);
    if (configure)
        configure(fProxy->get());
    host.ServerSends(greeting);
    host.ClientSends(client);
    host.OnServerWrite([this](std::string_view written) { return Respond(written); });
    host.BeforeRead([this](u8 side) {
        if (side != kQELProxyDirection_FromServer || !fDataEnded)
            return;
        fDataEnded = false;
        if (beforeFinalReply)
            beforeFinalReply();
    });
}

QELError ScriptedSession::Run(const std::string& client)
{
    Prepare(client);
    return fProxy->Run();
}

QELError ScriptedSession::Replay(const u8* record, u32 length)
{
    Prepare({});
    return QELProxySMTPReplayMessage(fProxy->get(), record, length);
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
