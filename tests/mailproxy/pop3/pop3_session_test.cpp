// A POP3 session through the harness with a scripted server: the start
// (identity, greeting, TLS toward the server), the state checks, CAPA, STLS
// from the client with the bytes it must not smuggle, OVID both ways, and
// how a failed command ends or does not end the session.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mailproxy/pop3/pop3_fixture.h"

namespace {

using pop3test::POP3SessionTest;

const std::string kMarked = "(QEL Tesserand service is proxying this connection)";
const std::string kClosing =
    "-ERR QEL Tesserand service not available, closing transmission channel\r\n";
const std::string kGreeting = "+OK ready\r\n";
const std::string kGreeted = "+OK ready " + kMarked + "\r\n";

class POP3Session : public POP3SessionTest {
protected:
    // A server that accepts bob's password login and answers QUIT.
    void ServeLogin(std::map<std::string, std::string> more = {})
    {
        more.emplace("USER bob", "+OK\r\n");
        more.emplace("PASS secret", "+OK logged in\r\n");
        more.emplace("QUIT", "+OK bye\r\n");
        Serve(kGreeting, std::move(more));
    }
};

TEST_F(POP3Session, NeedsAServerIdentityBeforeAnythingHappens)
{
    peer->ClientSends("QUIT\r\n");
    peer->ServerSends(kGreeting);
    qeltest::HostedContext context(*peer, kQELProxyService_POP3);
    EXPECT_EQ(context.Run(), kQELError_NoServerIdentity);
    EXPECT_EQ(peer->Count(kQELProxyEvent_Read), 0u);
    EXPECT_EQ(peer->Count(kQELProxyEvent_Write), 0u);
}

TEST_F(POP3Session, GreetingsKeepTheTimestampLast)
{
    const std::pair<std::string, std::string> cases[] = {
        {"+OK ready <1896.697170952@dbc.mtview.ca.us>\r\n",
         "+OK ready " + kMarked + " <1896.697170952@dbc.mtview.ca.us>\r\n"},
        {kGreeting, kGreeted},
        // Only "+OK" in upper case carries a timestamp.
        {"+ok ready <1.2@host>\r\n", "+ok ready <1.2@host> " + kMarked + "\r\n"},
        {"+OK <1.2@host> later\r\n", "+OK <1.2@host> later " + kMarked + "\r\n"},
        {"+OK <12host>\r\n", "+OK <12host> " + kMarked + "\r\n"},
        {"-ERR busy\r\n", "-ERR busy " + kMarked + "\r\n"},
        {"+OK\r\n", "+OK " + kMarked + "\r\n"},
    };
    for (const auto& [server, client] : cases) {
        SCOPED_TRACE(server);
        Fresh();
        Serve(server, {{"QUIT", "+OK bye\r\n"}});
        EXPECT_EQ(Run("QUIT\r\n"), kQELError_NoErr);
        EXPECT_EQ(peer->ClientReceived(), client + "+OK bye\r\n");
        EXPECT_EQ(peer->ServerReceived(), "QUIT\r\n");
        EXPECT_EQ(pop3()->mail.state, kQELProxyMailStateClosing);
        EXPECT_EQ(pop3()->mail.serverConnected, 1);
    }
}

TEST_F(POP3Session, AServerThatIsNoPOP3ServerIsQuoted)
{
    Serve("220 hello\r\n", {});
    EXPECT_EQ(Run("QUIT\r\n"), kQELError_NoErr);
    EXPECT_EQ(peer->ClientReceived(),
              "-ERR QEL Tesserand no pop3 service here (proxied server greeted us with: 220 "
              "hello)\r\n");
    EXPECT_TRUE(Logged(1, "server refused our connection"));
    EXPECT_EQ(pop3()->mail.state, kQELProxyMailStateClosing);
    EXPECT_EQ(pop3()->mail.serverConnected, 0);
    EXPECT_EQ(peer->ServerReceived(), "");
}

TEST_F(POP3Session, TLSTowardTheServer)
{
    struct Case {
        const char* name;
        u8 option;
        std::string reply; // to STLS; empty: the server closes
        QELError failure;  // of the start, 0 when the client is greeted
        bool tlsStarted;
    };
    const Case cases[] = {
        {"refused, allowed", kQELProxyMailTLS_Allow, "-ERR not here\r\n", 0, false},
        {"refused, required", kQELProxyMailTLS_Require, "-ERR not here\r\n",
         kQELError_TLSRequired, false},
        {"accepted", kQELProxyMailTLS_Allow, "+OK Begin TLS\r\n", 0, true},
        {"no reply", kQELProxyMailTLS_Require, "", kQELError_StartTLSFailed, false},
        {"not a status line", kQELProxyMailTLS_Allow, "220 ok\r\n", kQELError_StartTLSFailed,
         false},
        // Bytes behind the go-ahead came in clear: never read as if over TLS.
        {"bytes after the go-ahead", kQELProxyMailTLS_Allow, "+OK Begin TLS\r\n+OK fake\r\n",
         kQELError_StartTLSFailed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        std::vector<QELError> errors;
        peer->OnEvent(kQELProxyEvent_Error, [&errors](QELProxyEvent& event) {
            errors.push_back(event.data.error.error);
            EXPECT_EQ(event.data.error.data, nullptr);
            return QELError{0};
        });
        Serve(kGreeting, {{"QUIT", "+OK bye\r\n"}});
        if (!c.reply.empty())
            replies["STLS"] = c.reply;
        else
            peer->OnServerWrite([](std::string_view) { return std::string(); });
        EXPECT_EQ(Run("QUIT\r\n", c.option), kQELError_NoErr);
        EXPECT_EQ(peer->Count(kQELProxyEvent_StartTLS), c.tlsStarted ? 1u : 0u);
        EXPECT_EQ(pop3()->mail.tlsUpWithServer, c.tlsStarted ? 1 : 0);
        EXPECT_EQ(peer->Count(kQELProxyEvent_ServerConnected), c.failure == 0 ? 1u : 0u);
        if (c.failure == 0) {
            EXPECT_EQ(peer->ClientReceived(), kGreeted + "+OK bye\r\n");
        } else {
            EXPECT_EQ(peer->ClientReceived(), "-ERR QEL Tesserand no pop3 service here\r\n");
            EXPECT_TRUE(Logged(3, "connecting to server failed (error " +
                                      std::to_string(c.failure) + ")"));
        }
        EXPECT_EQ(errors, c.failure == kQELError_StartTLSFailed
                              ? std::vector<QELError>{kQELError_StartTLSFailed}
                              : std::vector<QELError>{});
    }
}

TEST_F(POP3Session, CommandsAreCheckedAgainstTheState)
{
    struct Case {
        const char* name;
        u8 tlsClient;
        std::string client;
        std::string replies;
        size_t emptyLogins; // events 53 without a user
    };
    const Case cases[] = {
        {"STLS required", kQELProxyMailTLS_Require, "USER bob\r\nCAPA\r\nNOOP\r\nQUIT\r\n",
         "-ERR Must issue a STLS command first\r\n+OK\r\nSTLS\r\nOVID\r\nUSER\r\n.\r\n"
         "-ERR Must issue a STLS command first\r\n+OK bye\r\n",
         0},
        {"not logged in", kQELProxyMailTLS_Allow, "PASS x\r\nSTAT\r\nOVID\r\nQUIT\r\n",
         "-ERR Authentication required\r\n-ERR Authentication required\r\n"
         "-ERR Authentication required\r\n+OK bye\r\n",
         3},
        {"TLS not allowed", kQELProxyMailTLS_DontAllow, "STLS\r\nQUIT\r\n",
         "-ERR Bad sequence of commands (TLS not allowed)\r\n+OK bye\r\n", 0},
        {"unknown words", kQELProxyMailTLS_Allow, "XYZ abc\r\nNOOPE\r\nQUIT\r\n",
         "-ERR Syntax error, command unrecognized\r\n-ERR Authentication required\r\n"
         "+OK bye\r\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Serve(kGreeting, {{"CAPA", "+OK\r\nUSER\r\n.\r\n"}, {"QUIT", "+OK bye\r\n"}});
        EXPECT_EQ(Run(c.client, kQELProxyMailTLS_DontAllow, c.tlsClient), kQELError_NoErr);
        EXPECT_EQ(AfterGreeting(), c.replies);
        EXPECT_EQ(logins.size(), c.emptyLogins);
        for (const pop3test::Login& login : logins) {
            EXPECT_EQ(login.user, "<none>");
            EXPECT_EQ(login.mechanism, 0);
            EXPECT_FALSE(login.hasData);
        }
        // Refused commands never reach the server.
        EXPECT_EQ(serverLines.back(), "QUIT");
        EXPECT_EQ(serverLines.size(), c.client.find("CAPA") != std::string::npos ? 2u : 1u);
    }
    EXPECT_TRUE(Logged(1, "unrecognized command: XYZ abc"));
}

TEST_F(POP3Session, AHostThatRefusesTheEmptyLoginEventFailsTheCommandOnly)
{
    Serve(kGreeting, {{"QUIT", "+OK bye\r\n"}});
    loginAnswer = -12000;
    EXPECT_EQ(Run("PASS x\r\nQUIT\r\n"), kQELError_NoErr);
    EXPECT_EQ(AfterGreeting(), "-ERR Requested action aborted: error in processing\r\n+OK bye\r\n");
}

TEST_F(POP3Session, TransactionStateCommands)
{
    ServeLogin({{"NOOP", "+OK\r\n"}});
    EXPECT_EQ(Run("USER bob\r\nPASS secret\r\nSTAT extra\r\nSTAT\r\nRETR 01\r\nNOOP\r\n"
                  "USER bob\r\nSTLS\r\nPASS x\r\nQUIT\r\n"),
              kQELError_NoErr);
    EXPECT_EQ(AfterGreeting(),
              "+OK\r\n+OK logged in\r\n"
              "-ERR Syntax error in parameters or arguments\r\n"
              "+OK 0 0\r\n"
              "-ERR Syntax error in parameters or arguments\r\n"
              "+OK\r\n"
              "-ERR Bad sequence of commands (already authenticated)\r\n"
              "-ERR Bad sequence of commands\r\n"
              "-ERR Bad sequence of commands\r\n"
              "+OK bye\r\n");
    EXPECT_EQ(serverLines, (std::vector<std::string>{"USER bob", "PASS secret", "STAT", "UIDL",
                                                     "LIST", "NOOP", "QUIT"}));
    EXPECT_TRUE(Logged(1, "unrecognized command parameters:  extra"));
}

TEST_F(POP3Session, CapabilitiesAreRewritten)
{
    const std::string list = "+OK\r\nTOP\r\nSASL PLAIN GSSAPI LOGIN\r\nPIPELINING\r\nSTLS\r\n.\r\n";
    const std::string rewritten = "OVID\r\nTOP\r\nSASL LOGIN PLAIN\r\n.\r\n";
    struct Case {
        const char* name;
        u8 tlsClient;
        std::string client;
        std::string replies;
    };
    const Case cases[] = {
        {"allowed", kQELProxyMailTLS_Allow, "CAPA\r\n", "+OK\r\nSTLS\r\n" + rewritten},
        {"not allowed", kQELProxyMailTLS_DontAllow, "CAPA\r\n", "+OK\r\n" + rewritten},
        {"logged in", kQELProxyMailTLS_Allow, "USER bob\r\nPASS secret\r\nCAPA\r\n",
         "+OK\r\n+OK logged in\r\n+OK\r\n" + rewritten},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        ServeLogin({{"CAPA", list}});
        EXPECT_EQ(Run(c.client + "QUIT\r\n", kQELProxyMailTLS_DontAllow, c.tlsClient),
                  kQELError_NoErr);
        EXPECT_EQ(AfterGreeting(), c.replies + "+OK bye\r\n");
    }

    // A refusal is relayed as it is; a line that is no capability ends the
    // session (the list is cut with its end line).
    Fresh();
    Serve(kGreeting, {{"CAPA", "-ERR no\r\n"}, {"QUIT", "+OK bye\r\n"}});
    EXPECT_EQ(Run("CAPA\r\nQUIT\r\n"), kQELError_NoErr);
    EXPECT_EQ(AfterGreeting(), "-ERR no\r\n+OK bye\r\n");
    Fresh();
    Serve(kGreeting, {{"CAPA", "+OK\r\nTOP\r\nbad\x01\r\n.\r\n"}, {"QUIT", "+OK bye\r\n"}});
    EXPECT_EQ(Run("CAPA\r\nQUIT\r\n"), kQELError_NoErr);
    EXPECT_EQ(AfterGreeting(), "+OK\r\nSTLS\r\nOVID\r\nTOP\r\n.\r\n"
                               "-ERR Syntax error in parameters or arguments\r\n");
    EXPECT_EQ(pop3()->mail.state, kQELProxyMailStateClosing);
}

TEST_F(POP3Session, STLSFromTheClient)
{
    Serve(kGreeting, {{"CAPA", "+OK\r\nUSER\r\n.\r\n"}, {"QUIT", "+OK bye\r\n"}});
    // What the client says after the go-ahead comes once TLS is up.
    peer->OnClientWrite([](std::string_view written) {
        return written == "+OK Begin TLS negotiation\r\n" ? "CAPA\r\nSTLS\r\nQUIT\r\n" : "";
    });
    EXPECT_EQ(Run("STLS\r\n", kQELProxyMailTLS_DontAllow, kQELProxyMailTLS_Require),
              kQELError_NoErr);
    EXPECT_EQ(AfterGreeting(), "+OK Begin TLS negotiation\r\n+OK\r\nOVID\r\nUSER\r\n.\r\n"
                               "-ERR Bad sequence of commands (TLS session already "
                               "established)\r\n+OK bye\r\n");
    EXPECT_EQ(pop3()->mail.tlsUpWithClient, 1);
    ASSERT_EQ(peer->Count(kQELProxyEvent_StartTLS), 1u);

    // A host that cannot start TLS closes the session.
    Fresh();
    Serve(kGreeting, {});
    peer->AnswerWith(kQELProxyEvent_StartTLS, -12000);
    EXPECT_EQ(Run("STLS\r\n"), kQELError_NoErr);
    EXPECT_EQ(AfterGreeting(), "+OK Begin TLS negotiation\r\n" + kClosing);
    EXPECT_TRUE(Logged(1, "problems starting TLS with client...disconnecting"));
}

TEST_F(POP3Session, BytesPipelinedAfterSTLSCloseTheSession)
{
    Serve(kGreeting, {{"USER x", "+OK\r\n"}});
    EXPECT_EQ(Run("STLS\r\nUSER x\r\n"), kQELError_NoErr);
    EXPECT_EQ(AfterGreeting(), kClosing);
    EXPECT_EQ(peer->Count(kQELProxyEvent_StartTLS), 0u);
    EXPECT_EQ(pop3()->mail.state, kQELProxyMailStateClosing);
    EXPECT_EQ(peer->ServerReceived(), "");
}

TEST_F(POP3Session, CookieForTheClient)
{
    // A cookie goes out raw in one reply line: one that could end that line
    // early is refused, and the session goes on.
    const std::string refusal = "-ERR Requested action aborted: error in processing\r\n";
    const struct {
        const char* name;
        std::string cookie;
        bool answered;
    } cases[] = {
        {"normal, any other byte", "c00kie\x01z", true},
        {"CR", "c00kie\r+OK forged", false},
        {"LF", "c00kie\n+OK forged", false},
        {"CR LF at the end", "c00kie\r\n", false},
        {"NUL", std::string("c00\0kie", 7), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        entries.clear();
        mailtest::ResetSeams();
        peer->OnEvent(kQELProxyEvent_RequestCookie, [&c](QELProxyEvent& event) {
            EXPECT_EQ(event.data.requestCookie.side, kQELProxyDirection_FromClient);
            EXPECT_EQ(event.data.requestCookie.cookie, nullptr);
            return QELProxyMailRequestCookieEventSetCookie(
                &event, reinterpret_cast<const u8*>(c.cookie.data()), static_cast<u32>(c.cookie.size()));
        });
        ServeLogin();
        EXPECT_EQ(Run("USER bob\r\nPASS secret\r\nOVID\r\nQUIT\r\n"), kQELError_NoErr);
        EXPECT_EQ(AfterGreeting(), "+OK\r\n+OK logged in\r\n" +
                                       (c.answered ? "+OK " + c.cookie + "\r\n" : refusal) + "+OK bye\r\n");
        EXPECT_EQ(Logged(1, "refusing the host's cookie: it holds CR, LF or NUL"), !c.answered);
        // Sent or refused, the host's copy is wiped and freed.
        EXPECT_EQ(mailtest::FreedCookies(), std::vector<std::string>{std::string(c.cookie.size(), 0)});
    }
}

TEST_F(POP3Session, GatewayCookieOnlyForAConfirmedGateway)
{
    const std::string greeting = "+OK QEL Tesserand service is proxying this connection\r\n";
    for (const bool confirmed : {true, false}) {
        SCOPED_TRACE(confirmed);
        Fresh();
        peer->OnEvent(kQELProxyEvent_ServerConnected, [confirmed](QELProxyEvent& event) {
            EXPECT_EQ(event.data.serverConnected.serverIsGateway, 1);
            event.data.serverConnected.serverIsGateway = confirmed ? 1 : 0;
            return QELError{0};
        });
        std::vector<std::string> cookies;
        peer->OnEvent(kQELProxyEvent_ServerCookie, [&cookies](QELProxyEvent& event) {
            EXPECT_EQ(event.data.serverCookie.side, kQELProxyDirection_FromServer);
            cookies.push_back(pop3test::Bytes(event.data.serverCookie.cookie,
                                              event.data.serverCookie.cookieLength));
            return QELError{0};
        });
        Serve(greeting, {{"USER bob", "+OK\r\n"},
                         {"PASS secret", "+OK\r\n"},
                         {"OVID", "+OK gw-c00kie\r\n"}});
        EXPECT_EQ(Run("USER bob\r\nPASS secret\r\n"), kQELError_NoErr);
        EXPECT_EQ(serverLines.size() > 2 ? serverLines[2] : "", confirmed ? "OVID" : "STAT");
        EXPECT_EQ(cookies, confirmed ? std::vector<std::string>{"gw-c00kie"}
                                     : std::vector<std::string>{});
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_EQ(logins[0].mechanism, kQELProxyPOP3Mechanism_USER);
    }

    // A gateway without a cookie closes the session after the login.
    Fresh();
    Serve(greeting, {{"USER bob", "+OK\r\n"}, {"PASS secret", "+OK\r\n"}});
    EXPECT_EQ(Run("USER bob\r\nPASS secret\r\n"), kQELError_NoErr);
    EXPECT_EQ(AfterGreeting(), "+OK\r\n+OK\r\n-ERR Syntax error in parameters or arguments\r\n");
    EXPECT_EQ(pop3()->mail.state, kQELProxyMailStateClosing);
    EXPECT_EQ(logins.size(), 1u);
}

TEST_F(POP3Session, ALineLongerThanTheWindowEndsTheSession)
{
    Serve(kGreeting, {});
    peer->ClientSends(std::string(70000, 'A'));
    proxy = std::make_unique<qeltest::HostedContext>(*peer, kQELProxyService_POP3);
    QELProxyMailSetServerIdentityOption(proxy->get(), 0x7F000001, 110);
    QELProxyMailSetTLSWithServerOption(proxy->get(), kQELProxyMailTLS_DontAllow);
    ASSERT_EQ(QELProxyMailSetMaxMessageSizeOption(proxy->get(), 65536), kQELError_NoErr);
    EXPECT_EQ(proxy->Run(), kQELError_NoErr);
    EXPECT_EQ(AfterGreeting(), kClosing);
    EXPECT_EQ(pop3()->mail.state, kQELProxyMailStateClosing);
}

TEST_F(POP3Session, NetworkFailuresEndTheSessionQuietly)
{
    // The client's read times out.
    peer->OnEvent(kQELProxyEvent_Read, [](QELProxyEvent& event) {
        QELProxyReadEvent& read = event.data.read;
        if (read.direction == kQELProxyDirection_FromClient)
            return QELError{kQELError_WaitTimedOut};
        std::memcpy(read.buffer, kGreeting.data(), kGreeting.size());
        return QELProxyReadEventSetBufferSize(&event, static_cast<u32>(kGreeting.size()));
    });
    EXPECT_EQ(Run(""), kQELError_NoErr);
    EXPECT_EQ(AfterGreeting(), "");
    EXPECT_EQ(pop3()->mail.state, kQELProxyMailStateClosing);

    // The server goes away during a command.
    Fresh();
    Serve(kGreeting, {});
    peer->OnServerWrite([](std::string_view) { return std::string(); });
    EXPECT_EQ(Run("NOOP\r\nUSER bob\r\nQUIT\r\n"), kQELError_NoErr);
    EXPECT_EQ(AfterGreeting(), "-ERR Authentication required\r\n");
    EXPECT_EQ(pop3()->mail.state, kQELProxyMailStateClosing);
}

// Command lines are bounded: an over-long one gets its own refusal and is
// skipped, the third ends the session; a server's over-long line ends it
// with the closing reply and none of its bytes.
TEST_F(POP3Session, OverLongLinesAreRefusedWithoutBeingKept)
{
    const std::string tooLong = "USER " + std::string(65536, 'b') + "\r\n";
    const std::string refused = "-ERR line too long\r\n";
    ServeLogin();
    EXPECT_EQ(Run(tooLong + "USER bob\r\n" + tooLong + tooLong + "QUIT\r\n"), kQELError_NoErr);
    EXPECT_EQ(AfterGreeting(), refused + "+OK\r\n" + refused + refused + kClosing);
    EXPECT_EQ(serverLines, (std::vector<std::string>{"USER bob"}));
    EXPECT_EQ(pop3()->mail.state, kQELProxyMailStateClosing);

    for (const std::string& greeting : {"+OK " + std::string(70000, 'y') + "\r\n"}) {
        Fresh();
        Serve(greeting, {});
        EXPECT_EQ(Run("QUIT\r\n"), kQELError_NoErr);
        EXPECT_EQ(peer->ClientReceived(), "-ERR QEL Tesserand no pop3 service here\r\n");
    }
    Fresh();
    ServeLogin({{"STAT", "+OK " + std::string(70000, 'z') + "\r\n"}});
    EXPECT_EQ(Run("USER bob\r\nPASS secret\r\nNOOP\r\n"), kQELError_NoErr);
    EXPECT_EQ(peer->ClientReceived().find("zzz"), std::string::npos);
    EXPECT_EQ(pop3()->mail.state, kQELProxyMailStateClosing);
    EXPECT_NE(peer->ClientReceived().find("-ERR"), std::string::npos);
}

} // namespace
