// SMTP sessions through the in-process host against a scripted server: the
// state table, the EHLO rewrite, greetings, TLS starts, RCPT checks, the
// gateway cookie and one reply per command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailproxy/mail_fixture.h"
#include "mailproxy/smtp/smtp_seams.h"
#include "mailproxy/smtp/smtp_session.h"
#include "mailproxy/smtp/smtp_patterns.h"

namespace {

using smtptest::ScriptedSession;

constexpr char kEHLO[] = "EHLO client.test\r\n";
constexpr char kMAIL[] = "MAIL FROM:<alice@example.org>\r\n";
constexpr char kRCPT[] = "RCPT TO:<bob@example.net> NOTIFY=NEVER\r\n";
constexpr char kClosing[] =
    "421 proxy.test QEL Tesserand service not available, closing transmission channel\r\n";
constexpr char k451[] = "451 Requested action aborted: error in processing\r\n";

class SMTPSessionTest : public MailLayerTest {
protected:
    void TearDown() override
    {
        smtptest::FailHandler(0, 0);
        MailLayerTest::TearDown();
    }
};

struct DialogueCase {
    const char* name;
    u8 tlsWithClient;
    u8 authOption;
    std::string client;
    std::string replies;
    const char* serverNeverSees; // null: no check
};

// Each refused command is answered once, the rest of its line is dropped,
// and the next command is read from the next line.
TEST_F(SMTPSessionTest, CommandsAreCheckedAgainstTheStateTable)
{
    const std::string ehlo = ScriptedSession::kDefaultEHLO;
    const std::string ehloNoTLS =
        "250-proxy.test\r\n250-AUTH=PLAIN LOGIN\r\n250-AUTH PLAIN LOGIN\r\n250-8BITMIME\r\n"
        "250 OVID\r\n";
    const std::vector<DialogueCase> cases = {
        {"MAIL before EHLO", 2, 2, std::string(kMAIL) + "NOOP\r\n",
         "503 Bad sequence of commands (need a EHLO first)\r\n250 ok\r\n", "MAIL"},
        {"HELO while TLS is required", 3, 2, "HELO client.test\r\nNOOP\r\n",
         "530 Must issue a STARTTLS command first\r\n250 ok\r\n", "HELO"},
        {"MAIL while TLS is required", 3, 2, std::string(kMAIL) + "QUIT\r\n",
         "530 Must issue a STARTTLS command first\r\n"
         "221 proxy.test QEL Tesserand service closing transmission channel\r\n",
         "MAIL"},
        {"RCPT before MAIL", 2, 2, std::string(kEHLO) + kRCPT + "NOOP\r\n",
         ehlo + "503 Bad sequence of commands (need a MAIL first)\r\n250 ok\r\n", "RCPT"},
        {"DATA before RCPT", 2, 2, std::string(kEHLO) + kMAIL + "DATA\r\nNOOP\r\n",
         ehlo + "250 ok\r\n503 Bad sequence of commands (need a RCPT first)\r\n250 ok\r\n",
         "DATA"},
        {"second MAIL", 2, 2, std::string(kEHLO) + kMAIL + kMAIL,
         ehlo + "250 ok\r\n503 Bad sequence of commands (need a RSET first)\r\n", nullptr},
        {"AUTH in a transaction", 2, 2, std::string(kEHLO) + kMAIL + "AUTH PLAIN AGFiAGM=\r\n",
         ehlo + "250 ok\r\n503 Bad sequence of commands (need a RSET first)\r\n", "AUTH"},
        {"AUTH not allowed", 2, 1, std::string(kEHLO) + "AUTH PLAIN AGFiAGM=\r\nNOOP\r\n",
         "250-proxy.test\r\n250-STARTTLS\r\n250-8BITMIME\r\n250 OVID\r\n"
         "503 Bad sequence of commands (authentication not allowed)\r\n250 ok\r\n",
         "AUTH"},
        {"AUTH without TLS", 2, 3, std::string(kEHLO) + "AUTH PLAIN AGFiAGM=\r\n",
         "250-proxy.test\r\n250-STARTTLS\r\n250-8BITMIME\r\n250 OVID\r\n"
         "503 Bad sequence of commands (requires TLS)\r\n",
         "AUTH"},
        {"STARTTLS not allowed", 1, 2, std::string(kEHLO) + "STARTTLS\r\nNOOP\r\n",
         ehloNoTLS + "503 Bad sequence of commands (TLS not allowed)\r\n250 ok\r\n", nullptr},
        {"commands in lower case", 2, 2,
         "ehlo client.test\r\nmail from:<alice@example.org>\r\nrcpt to:<bob@example.net>\r\n",
         ehlo + "250 ok\r\n250 ok\r\n", nullptr},
        {"unknown command", 2, 2, "VRFY bob\r\nNOOP\r\n",
         "500 Syntax error, command unrecognized\r\n250 ok\r\n", "VRFY"},
        {"bad MAIL parameters", 2, 2, std::string(kEHLO) + "MAIL FROM:bob\r\nNOOP\r\n",
         ehlo + "501 Syntax error in parameters or arguments\r\n250 ok\r\n", "MAIL"},
        {"RCPT after the message", 2, 2,
         std::string(kEHLO) + kMAIL + kRCPT + "DATA\r\nSubject: x\r\n\r\n.\r\nRCPT TO:<bob@example.net>\r\n",
         ehlo + "250 ok\r\n250 ok\r\n354 Start mail input; end with <CRLF>.<CRLF>\r\n" +
             "250 Requested mail action OK, message accepted\r\n" +
             "503 Bad sequence of commands (need a MAIL first)\r\n",
         nullptr},
    };
    for (const DialogueCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSession session;
        session.configure = [&](QELProxyContextRef context) {
            QELProxyMailSetTLSWithClientOption(context, c.tlsWithClient);
            QELProxySMTPSetAuthOption(context, c.authOption);
        };
        EXPECT_EQ(session.Run(c.client), kQELError_NoErr);
        EXPECT_EQ(session.Replies(), c.replies);
        if (c.serverNeverSees != nullptr) {
            EXPECT_EQ(session.ServerReceived().find(std::string(c.serverNeverSees) + " "),
                      std::string::npos)
                << session.ServerReceived();
        }
    }
}

// With a login required, a command that needs one first asks the host.
TEST_F(SMTPSessionTest, RequiredLoginRaisesTheEmptyAuthenticationEventFirst)
{
    ScriptedSession session;
    session.configure = [](QELProxyContextRef context) {
        QELProxySMTPSetAuthOption(context, 4);
    };
    std::vector<QELProxyAuthenticationEvent> seen;
    session.host.OnEvent(kQELProxyEvent_Authentication, [&](QELProxyEvent& event) {
        seen.push_back(event.data.authentication);
        return QELError{0};
    });
    EXPECT_EQ(session.Run(std::string(kEHLO) + kMAIL + "NOOP\r\n"), kQELError_NoErr);
    EXPECT_EQ(session.Replies(), std::string(ScriptedSession::kDefaultEHLO) +
                                     "530 Authentication required\r\n250 ok\r\n");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].side, 1);
    EXPECT_EQ(seen[0].user, nullptr);
    EXPECT_EQ(seen[0].mechanism, 0);
    EXPECT_EQ(seen[0].data, nullptr);

    // A host that refuses makes it the command's error: one 451.
    ScriptedSession refused;
    refused.configure = session.configure;
    refused.host.AnswerWith(kQELProxyEvent_Authentication, -12000);
    EXPECT_EQ(refused.Run(std::string(kEHLO) + kMAIL + "NOOP\r\n"), kQELError_NoErr);
    EXPECT_EQ(refused.Replies(), std::string(ScriptedSession::kDefaultEHLO) + k451 + "250 ok\r\n");
}

TEST_F(SMTPSessionTest, MaximumTransfersClosesTheConnectionAtTheNextMAIL)
{
    ScriptedSession session;
    session.configure = [](QELProxyContextRef context) {
        QELProxySMTPSetMaximumMessageTransfers(context, 1);
    };
    EXPECT_EQ(session.Run(std::string(kEHLO) + kMAIL + kRCPT + "DATA\r\nSubject: x\r\n\r\n.\r\n" +
                          kMAIL + "NOOP\r\n"),
              kQELError_NoErr);
    EXPECT_EQ(session.Replies(),
              std::string(ScriptedSession::kDefaultEHLO) + "250 ok\r\n250 ok\r\n" +
                  "354 Start mail input; end with <CRLF>.<CRLF>\r\n" +
                  "250 Requested mail action OK, message accepted\r\n" +
                  "450 Reached maximum message transfers allowed on this connection\r\n");
    EXPECT_EQ(session.smtp()->mail.state, kQELProxyMailStateClosing);
    // The session ended at the 450: the NOOP never reached the server, QUIT did.
    EXPECT_EQ(session.ServerReceived().find("NOOP"), std::string::npos);
    EXPECT_NE(session.ServerReceived().find("QUIT\r\n"), std::string::npos);
}

struct EHLOCase {
    const char* name;
    u8 tlsWithClient;
    u8 authOption;
    bool startTLSFirst;
    std::string reply;
};

TEST_F(SMTPSessionTest, EHLOIsAnsweredFromTheServersCapabilities)
{
    const std::string auth = "250-AUTH=PLAIN LOGIN\r\n250-AUTH PLAIN LOGIN\r\n";
    const std::vector<EHLOCase> cases = {
        {"defaults", 2, 2, false, ScriptedSession::kDefaultEHLO},
        {"TLS not allowed", 1, 2, false,
         "250-proxy.test\r\n" + auth + "250-8BITMIME\r\n250 OVID\r\n"},
        {"TLS already up", 2, 2, true, "250-proxy.test\r\n" + auth + "250-8BITMIME\r\n250 OVID\r\n"},
        {"AUTH not allowed", 2, 1, false,
         "250-proxy.test\r\n250-STARTTLS\r\n250-8BITMIME\r\n250 OVID\r\n"},
        {"AUTH over TLS, TLS not up", 2, 3, false,
         "250-proxy.test\r\n250-STARTTLS\r\n250-8BITMIME\r\n250 OVID\r\n"},
        {"AUTH over TLS, TLS up", 2, 3, true,
         "250-proxy.test\r\n" + auth + "250-8BITMIME\r\n250 OVID\r\n"},
    };
    for (const EHLOCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSession session;
        session.ehloReply = "250-server.test\r\n250-AUTH=LOGIN PLAIN\r\n250-STARTTLS\r\n"
                            "250-8BITMIME\r\n250 SIZE 1000\r\n";
        session.configure = [&](QELProxyContextRef context) {
            QELProxyMailSetTLSWithClientOption(context, c.tlsWithClient);
            QELProxySMTPSetAuthOption(context, c.authOption);
        };
        // The client says EHLO again once TLS is up.
        session.host.OnClientWrite([](std::string_view written) {
            return written == "220 Ready to start TLS\r\n" ? std::string(kEHLO) : std::string();
        });
        const std::string client = c.startTLSFirst ? std::string(kEHLO) + "STARTTLS\r\n" : kEHLO;
        EXPECT_EQ(session.Run(client), kQELError_NoErr);
        std::string prefix;
        if (c.startTLSFirst) {
            // The first EHLO, before TLS: what the option allows without it.
            const std::string first = session.Replies();
            prefix = first.substr(0, first.find("250 OVID\r\n") + 10) + "220 Ready to start TLS\r\n";
        }
        EXPECT_EQ(session.Replies(), prefix + c.reply);
    }
}

// A server that knows no EHLO is asked with HELO and offers nothing.
TEST_F(SMTPSessionTest, ServerWithoutEHLOIsGreetedWithHELO)
{
    ScriptedSession session;
    session.ehloReply = "502 what\r\n";
    session.Answer("HELO ", "250 server.test\r\n");
    EXPECT_EQ(session.Run(kEHLO), kQELError_NoErr);
    EXPECT_EQ(session.Replies(), "250-proxy.test\r\n250-STARTTLS\r\n250 OVID\r\n");
    EXPECT_EQ(session.ServerReceived().substr(0, 26), "EHLO proxy.test\r\nHELO prox");
}

TEST_F(SMTPSessionTest, GreetingQuotesTheServers)
{
    ScriptedSession twoLines;
    twoLines.greeting = "220-server.test first\r\n220 server.test second\r\n";
    EXPECT_EQ(twoLines.Run("QUIT\r\n"), kQELError_NoErr);
    EXPECT_EQ(twoLines.ClientReceived(),
              "220-proxy.test QEL Tesserand service ready (proxied server greeted us with: "
              "220-server.test first\r\n220 server.test second)\r\n"
              "221 proxy.test QEL Tesserand service closing transmission channel\r\n");

    ScriptedSession refused;
    refused.greeting = "554 server.test go away\r\n";
    EXPECT_EQ(refused.Run("NOOP\r\n"), kQELError_NoErr);
    EXPECT_EQ(refused.ClientReceived(),
              "421 proxy.test QEL Tesserand service not available (proxied server greeted us "
              "with: 554 server.test go away)\r\n");
    // Never connected: no QUIT either.
    EXPECT_EQ(refused.ServerReceived(), "");
}

TEST_F(SMTPSessionTest, TLSWithTheServerFailsTheSetUp)
{
    ScriptedSession required;
    required.ehloReply = "250-server.test\r\n250 8BITMIME\r\n";
    required.configure = [](QELProxyContextRef context) {
        QELProxyMailSetTLSWithServerOption(context, 3);
    };
    EXPECT_EQ(required.Run("NOOP\r\n"), kQELError_NoErr);
    EXPECT_EQ(required.ClientReceived(),
              "421 proxy.test QEL Tesserand service not available\r\n");
    EXPECT_TRUE(AnyEntryHolds("connecting to server failed (-12593)"));

    // No go-ahead: the error event reports the TLS start that failed.
    ScriptedSession noGoAhead;
    noGoAhead.Answer("STARTTLS", "454 not now\r\n");
    EXPECT_EQ(noGoAhead.Run("NOOP\r\n"), kQELError_NoErr);
    EXPECT_EQ(noGoAhead.ClientReceived(),
              "421 proxy.test QEL Tesserand service not available\r\n");
    EXPECT_EQ(noGoAhead.host.Count(kQELProxyEvent_Error), 1u);
    EXPECT_EQ(noGoAhead.host.Count(kQELProxyEvent_StartTLS), 0u);

    // Bytes after the go-ahead would be taken as sent over TLS.
    ScriptedSession injected;
    injected.Answer("STARTTLS", "220 go\r\n250 planted\r\n");
    std::vector<QELError> errors;
    injected.host.OnEvent(kQELProxyEvent_Error, [&](QELProxyEvent& event) {
        errors.push_back(event.data.error.error);
        return QELError{0};
    });
    EXPECT_EQ(injected.Run("NOOP\r\n"), kQELError_NoErr);
    EXPECT_EQ(injected.ClientReceived(),
              "421 proxy.test QEL Tesserand service not available\r\n");
    EXPECT_EQ(errors, std::vector<QELError>{kQELError_StartTLSFailed});
    EXPECT_EQ(injected.host.Count(kQELProxyEvent_StartTLS), 0u);
}

TEST_F(SMTPSessionTest, ClientPipeliningPastSTARTTLSEndsTheSession)
{
    ScriptedSession session;
    EXPECT_EQ(session.Run(std::string(kEHLO) + "STARTTLS\r\nNOOP\r\n"), kQELError_NoErr);
    EXPECT_EQ(session.Replies(), std::string(ScriptedSession::kDefaultEHLO) + kClosing);
    EXPECT_EQ(session.ServerReceived().find("NOOP"), std::string::npos);
    // Only the server's STARTTLS was started.
    EXPECT_EQ(session.host.Count(kQELProxyEvent_StartTLS), 1u);
}

TEST_F(SMTPSessionTest, RecipientsAreShownToTheHostBeforeTheServer)
{
    ScriptedSession session;
    std::vector<std::string> seen;
    session.host.OnEvent(kQELProxyEvent_Protocol, [&](QELProxyEvent& event) {
        EXPECT_EQ(event.data.protocol.direction, 3);
        EXPECT_EQ(event.data.protocol.id, u32{kQELProxyProtocol_SMTP_RCPT});
        EXPECT_EQ(event.data.protocol.data, nullptr);
        const auto* info = static_cast<QELProxyProtocol_SMTP_RCPT_Info*>(event.data.protocol.info);
        std::string parameters = info->parameters != nullptr
                                     ? std::string(reinterpret_cast<const char*>(info->parameters),
                                                   info->parametersLength)
                                     : "<none>";
        seen.push_back(std::string(reinterpret_cast<const char*>(info->mailbox),
                                   info->mailboxLength) +
                       "|" + parameters);
        return QELError{seen.size() == 2 ? -12000 : 0};
    });
    EXPECT_EQ(session.Run(std::string(kEHLO) + kMAIL + kRCPT + "RCPT TO:<carol@example.net>\r\n" +
                          "RCPT TO:<Postmaster>\r\n"),
              kQELError_NoErr);
    EXPECT_EQ(seen, (std::vector<std::string>{"bob@example.net|NOTIFY=NEVER",
                                              "carol@example.net|<none>", "Postmaster|<none>"}));
    EXPECT_EQ(session.Replies(),
              std::string(ScriptedSession::kDefaultEHLO) + "250 ok\r\n250 ok\r\n" + k451 +
                  "250 ok\r\n");
    EXPECT_EQ(session.ServerReceived().find("carol"), std::string::npos);
    // The refused recipient is not in the transaction either: it ended with
    // the session, so look at what the server accepted.
    EXPECT_NE(session.ServerReceived().find("RCPT TO:<Postmaster>\r\n"), std::string::npos);
}

struct GatewayCase {
    const char* name;
    bool claim;
    bool confirm;
    bool ovidSent;
};

TEST_F(SMTPSessionTest, GatewayCookieIsFetchedOnlyForAConfirmedGateway)
{
    const std::vector<GatewayCase> cases = {
        {"confirmed gateway", true, true, true},
        {"denied claim", true, false, false},
        {"ordinary server", false, true, false},
    };
    for (const GatewayCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSession session;
        if (c.claim)
            session.greeting = "220 gw.test QEL Tesserand service ready\r\n";
        session.Answer("AUTH PLAIN", "235 ok\r\n");
        session.Answer("OVID", "250 server-cookie\r\n");
        session.host.OnEvent(kQELProxyEvent_ServerConnected, [&](QELProxyEvent& event) {
            if (!c.confirm)
                event.data.serverConnected.serverIsGateway = 0;
            return QELError{0};
        });
        std::vector<std::string> cookies;
        session.host.OnEvent(kQELProxyEvent_ServerCookie, [&](QELProxyEvent& event) {
            cookies.emplace_back(reinterpret_cast<const char*>(event.data.serverCookie.cookie),
                                 event.data.serverCookie.cookieLength);
            return QELError{0};
        });
        EXPECT_EQ(session.Run(std::string(kEHLO) + "AUTH PLAIN AGFsaWNlAHNlY3JldA==\r\n"),
                  kQELError_NoErr);
        EXPECT_EQ(session.ServerReceived().find("OVID\r\n") != std::string::npos, c.ovidSent);
        EXPECT_EQ(cookies, c.ovidSent ? std::vector<std::string>{"server-cookie"}
                                      : std::vector<std::string>{});
        // The session had reached state 4 with the user, and closed at the end.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(session.smtp()->mail.userName),
                              session.smtp()->mail.userNameLength),
                  "alice");
    }
}

TEST_F(SMTPSessionTest, ClientCookieRequestIsAnsweredByTheHost)
{
    ScriptedSession session;
    session.host.OnEvent(kQELProxyEvent_RequestCookie, [](QELProxyEvent& event) {
        EXPECT_EQ(event.data.requestCookie.side, 1);
        return QELProxyMailRequestCookieEventSetCookie(&event,
                                                       reinterpret_cast<const u8*>("c00kie"), 6);
    });
    EXPECT_EQ(session.Run(std::string(kEHLO) + "OVID\r\nOVID x\r\n"), kQELError_NoErr);
    EXPECT_EQ(session.Replies(), std::string(ScriptedSession::kDefaultEHLO) +
                                     "250 c00kie\r\n501 Syntax error in parameters or "
                                     "arguments\r\n");
    // The cookie is a credential: only its length shows.
    EXPECT_FALSE(AnyEntryHolds("c00kie"));

    ScriptedSession refused;
    refused.host.AnswerWith(kQELProxyEvent_RequestCookie, -12000);
    EXPECT_EQ(refused.Run(std::string(kEHLO) + "OVID\r\n"), kQELError_NoErr);
    EXPECT_EQ(refused.Replies(), std::string(ScriptedSession::kDefaultEHLO) + k451);

    // A cookie that would end the reply line early is not sent.
    for (const std::string& cookie : {std::string("c00kie\r\n250 forged"), std::string("c00\0kie", 7)}) {
        ScriptedSession breaking;
        breaking.host.OnEvent(kQELProxyEvent_RequestCookie, [&cookie](QELProxyEvent& event) {
            return QELProxyMailRequestCookieEventSetCookie(
                &event, reinterpret_cast<const u8*>(cookie.data()), static_cast<u32>(cookie.size()));
        });
        EXPECT_EQ(breaking.Run(std::string(kEHLO) + "OVID\r\nNOOP\r\n"), kQELError_NoErr);
        EXPECT_EQ(breaking.Replies(), std::string(ScriptedSession::kDefaultEHLO) + k451 + "250 ok\r\n");
        EXPECT_TRUE(AnyEntryHolds("refusing the host's cookie: it holds CR, LF or NUL"));
    }
}

// A command that fails inside its line, and a server reply that cannot be
// read after the line was relayed, are each answered once, and the next
// pipelined command still runs.
TEST_F(SMTPSessionTest, EveryCommandIsAnsweredExactlyOnce)
{
    smtptest::FailHandler(kQELProxySMTPCommand_MAIL, -12000);
    ScriptedSession failing;
    EXPECT_EQ(failing.Run(std::string(kEHLO) + kMAIL + "NOOP\r\n"), kQELError_NoErr);
    EXPECT_EQ(failing.Replies(), std::string(ScriptedSession::kDefaultEHLO) + k451 + "250 ok\r\n");
    smtptest::FailHandler(0, 0);

    ScriptedSession garbled;
    garbled.Answer("NOOP", "what is this\r\n");
    // The stray line is still unread when the proxy says goodbye to the
    // server, and that QUIT's reply is what fails the session at its end.
    EXPECT_EQ(garbled.Run(std::string(kEHLO) + "NOOP\r\nQUIT\r\n"), kQELError_MatchNotFound);
    EXPECT_EQ(garbled.Replies(),
              std::string(ScriptedSession::kDefaultEHLO) +
                  "501 Syntax error in parameters or arguments\r\n"
                  "221 proxy.test QEL Tesserand service closing transmission channel\r\n");
}

TEST_F(SMTPSessionTest, BrokenConnectionsEndTheSessionQuietly)
{
    // The client goes away while its NOOP is answered.
    ScriptedSession client;
    int clientWrites = 0;
    client.host.OnEvent(kQELProxyEvent_Write, [&](QELProxyEvent& event) {
        if (event.data.write.direction == kQELProxyDirection_ToClient && ++clientWrites == 3)
            return QELError{kQELError_NotConnected};
        if (event.data.write.direction == kQELProxyDirection_ToServer) {
            // Keep the scripted server answering.
            const QELProxyWriteBuffer& buffer = event.data.write.buffers[0];
            const std::string line(reinterpret_cast<const char*>(buffer.data), buffer.length);
            client.host.ServerSends(line.rfind("EHLO", 0) == 0 ? client.ehloReply
                                    : line == "STARTTLS\r\n" ? "220 go\r\n"
                                                             : "250 ok\r\n");
        }
        return QELError{0};
    });
    EXPECT_EQ(client.Run(std::string(kEHLO) + "NOOP\r\nNOOP\r\n"), kQELError_NoErr);
    EXPECT_EQ(client.smtp()->mail.state, kQELProxyMailStateClosing);

    // The server goes away: no QUIT is tried on it.
    ScriptedSession server;
    size_t quits = 0;
    server.host.OnEvent(kQELProxyEvent_Write, [&](QELProxyEvent& event) {
        const QELProxyWriteBuffer& buffer = event.data.write.buffers[0];
        const std::string line(reinterpret_cast<const char*>(buffer.data), buffer.length);
        if (event.data.write.direction == kQELProxyDirection_ToServer) {
            quits += line == "QUIT\r\n";
            if (line == "NOOP\r\n" || line == "QUIT\r\n")
                return QELError{kQELError_NotConnected};
            server.host.ServerSends(line.rfind("EHLO", 0) == 0 ? server.ehloReply
                                    : line == "STARTTLS\r\n" ? "220 go\r\n"
                                                             : "250 ok\r\n");
        }
        return QELError{0};
    });
    EXPECT_EQ(server.Run(std::string(kEHLO) + "NOOP\r\nNOOP\r\n"), kQELError_NoErr);
    EXPECT_EQ(server.smtp()->mail.serverConnected, 0);
    EXPECT_EQ(quits, 0u);
}

// Command and reply lines are bounded; an over-long client line is refused
// and skipped without reaching the server, the third ends the session, a
// server's over-long line ends it with 421 and none of its bytes, and a
// message line is bounded only by the message size.
TEST_F(SMTPSessionTest, OverLongLinesAreRefusedWithoutBeingKept)
{
    const std::string ehlo = ScriptedSession::kDefaultEHLO;
    const std::string bound(65536, 'x');
    const std::string tooLong = "NOOP " + bound + "\r\n";
    const std::string refused = "500 5.5.2 Line too long\r\n";
    const std::string tooMany =
        "421 4.7.0 proxy.test Too many long lines, closing transmission channel\r\n";
    struct Case {
        const char* name;
        std::string client;
        std::string replies;
    } const cases[] = {
        {"a line at the bound is read", std::string(kEHLO) + "NOOP " + bound.substr(5) + "\r\n",
         ehlo + "250 ok\r\n"},
        {"one over-long line, then the next command", std::string(kEHLO) + tooLong + "NOOP\r\n",
         ehlo + refused + "250 ok\r\n"},
        {"the third over-long line ends the session",
         std::string(kEHLO) + tooLong + tooLong + tooLong + "NOOP\r\n",
         ehlo + refused + refused + refused + tooMany},
        {"a line three bounds long counts three times",
         std::string(kEHLO) + "MAIL FROM:<" + bound + bound + bound + "\r\nNOOP\r\n",
         ehlo + refused + tooMany},
        {"a line ended by a bare LF is one line", std::string(kEHLO) + "NOOP " + bound +
                                                       "\nNOOP\r\nNOOP\r\n",
         ehlo + refused + "250 ok\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSession session;
        EXPECT_EQ(session.Run(c.client), kQELError_NoErr);
        EXPECT_EQ(session.Replies(), c.replies);
        const std::string server = session.ServerReceived();
        EXPECT_LT(server.size(), 65536u + 100) << "nothing over-long reaches the server";
        // The window never held much more than the bound.
        EXPECT_LE(session.smtp()->mail.clientData->bufferSize, 4 * 65536u);
    }

    // A message line is not a command line.
    ScriptedSession data;
    const std::string message = "Subject: long\r\n\r\n" + bound + bound + "\r\n.\r\n";
    EXPECT_EQ(data.Run(std::string(kEHLO) + kMAIL + kRCPT + "DATA\r\n" + message),
              kQELError_NoErr);
    ASSERT_EQ(data.Messages().size(), 1u);
    EXPECT_NE(data.Messages()[0].find(bound + bound), std::string::npos);
}

TEST_F(SMTPSessionTest, AServersOverLongLineEndsTheSession)
{
    const std::string kNotAvailable = "421 proxy.test QEL Tesserand service not available\r\n";
    const std::string endless = std::string(70000, 'y') + "\r\n";
    ScriptedSession greeting;
    greeting.greeting = "220 " + endless;
    EXPECT_EQ(greeting.Run("NOOP\r\n"), kQELError_NoErr);
    EXPECT_EQ(greeting.ClientReceived(), kNotAvailable);

    ScriptedSession ehlo;
    ehlo.ehloReply = "250-server.test\r\n250-" + endless;
    EXPECT_EQ(ehlo.Run("NOOP\r\n"), kQELError_NoErr);
    EXPECT_EQ(ehlo.ClientReceived(), kNotAvailable);

    ScriptedSession reply;
    reply.Answer("MAIL", "250 " + endless);
    EXPECT_EQ(reply.Run(std::string(kEHLO) + kMAIL + "NOOP\r\n"), kQELError_NoErr);
    EXPECT_EQ(reply.Replies(), std::string(ScriptedSession::kDefaultEHLO) + kClosing);
    EXPECT_EQ(reply.ClientReceived().find("yyy"), std::string::npos);
    EXPECT_EQ(reply.smtp()->mail.state, kQELProxyMailStateClosing);
}

} // namespace
