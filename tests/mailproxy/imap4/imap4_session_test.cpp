// Whole classic IMAP4 sessions against a scripted server: the greeting,
// the state checks, the commands the proxy answers itself, relayed commands
// byte for byte with the client's tag, LOGIN and its events, and the
// failures that must leave exactly one reply and no half-sent command.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mailproxy/common/mail_context.h"
#include "mailproxy/imap4/imap4_fixture.h"
#include "mailproxy/imap4/imap4_patterns.h"

namespace {

constexpr char kGreeting[] = "* OK ready\r\n";
constexpr char kBanner[] =
    "* OK QEL Tesserand IMAP4rev1 service ready (proxied server greeted us with: * OK ready)\r\n";
constexpr char kClosing[] =
    "* BYE QEL Tesserand service not available, closing transmission channel\r\n";

struct Login {
    std::string user;
    u8 mechanism = 0;
    bool hasData = false;
    std::string password;
};

std::string Bytes(const u8* bytes, u32 length)
{
    return bytes == nullptr ? "<none>" : std::string(reinterpret_cast<const char*>(bytes), length);
}

class ClassicIMAP4Session : public ClassicIMAP4Test {
protected:
    void SetUp() override
    {
        ClassicIMAP4Test::SetUp();
        Fresh();
    }
    void TearDown() override
    {
        proxy.reset();
        peer.reset();
        ClassicIMAP4Test::TearDown();
    }

    // A new host, server and context for the next case of a table. The
    // server answers each line (without its tag and CR LF) from the table,
    // "$" standing for the line's tag; an unknown line gets "<tag> BAD".
    void Fresh()
    {
        proxy.reset();
        peer = std::make_unique<qeltest::TestHost>();
        pending.clear();
        serverLines.clear();
        logins.clear();
        lineReplies.clear();
        tlsServer = kQELProxyMailTLS_DontAllow;
        replies = {{"CAPABILITY", "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n$ OK done\r\n"}};
        peer->OnEvent(kQELProxyEvent_Authentication, [this](QELProxyEvent& event) {
            const QELProxyAuthenticationEvent& login = event.data.authentication;
            Login seen{Bytes(login.user, login.userLength), login.mechanism, login.data != nullptr,
                       ""};
            if (login.data != nullptr && login.mechanism == kQELProxyAuthMechanism_PLAIN)
                seen.password = Bytes(login.data->plain.password, login.data->plain.passwordLength);
            else if (login.data != nullptr)
                seen.password =
                    Bytes(login.data->login.password, login.data->login.passwordLength);
            logins.push_back(seen);
            return loginAnswer;
        });
        peer->OnServerWrite([this](std::string_view written) {
            std::string answer;
            pending += written;
            for (size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                serverLines.push_back(line);
                const size_t blank = line.find(' ');
                const std::string tag = line.substr(0, blank);
                const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
                const auto whole = lineReplies.find(line);
                const auto found = replies.find(rest);
                std::string reply = whole != lineReplies.end() ? whole->second
                                    : found != replies.end()   ? found->second
                                                               : "$ BAD unknown\r\n";
                for (size_t at; (at = reply.find('$')) != std::string::npos;)
                    reply.replace(at, 1, tag);
                answer += reply;
            }
            return answer;
        });
    }

    QELError Run(const std::string& client, const std::string& greeting = kGreeting,
                 u8 tlsClient = kQELProxyMailTLS_Allow, bool identity = true)
    {
        peer->ServerSends(greeting);
        peer->ClientSends(client);
        proxy = std::make_unique<qeltest::HostedContext>(*peer, kQELProxyService_IMAP4);
        EXPECT_EQ(proxy->created(), kQELError_NoErr);
        if (identity) {
            EXPECT_EQ(QELProxyMailSetServerIdentityOption(proxy->get(), 0x7F000001, 143), 0);
        }
        EXPECT_EQ(QELProxyMailSetTLSWithServerOption(proxy->get(), tlsServer), 0);
        EXPECT_EQ(QELProxyMailSetTLSWithClientOption(proxy->get(), tlsClient), 0);
        return proxy->Run();
    }

    QELProxyIMAP4Context* imap() const
    {
        return reinterpret_cast<QELProxyIMAP4Context*>(proxy->get());
    }
    // The client's bytes after the proxy's greeting.
    std::string AfterBanner() const
    {
        const std::string all = peer->ClientReceived();
        const size_t end = all.find("\r\n");
        return end == std::string::npos ? "" : all.substr(end + 2);
    }
    // The server's lines after the proxy's own CAPABILITY.
    std::vector<std::string> ClientLinesAtServer() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : serverLines)
            if (line.rfind("QEL_", 0) != 0)
                lines.push_back(line);
        return lines;
    }

    std::unique_ptr<qeltest::TestHost> peer;
    std::map<std::string, std::string> replies;
    std::map<std::string, std::string> lineReplies; // by the whole line, before `replies`
    std::string pending;
    std::vector<std::string> serverLines;
    std::vector<Login> logins;
    QELError loginAnswer = 0;
    u8 tlsServer = kQELProxyMailTLS_DontAllow;
};

constexpr char kLoginOK[] = "a0 LOGIN alice s3cret\r\n";

TEST_F(ClassicIMAP4Session, GreetsWithTheServersLineAndAsksForItsCapabilities)
{
    EXPECT_EQ(Run(""), kQELError_NoErr);
    EXPECT_EQ(peer->ClientReceived(), kBanner);
    ASSERT_FALSE(serverLines.empty());
    EXPECT_EQ(serverLines[0], "QEL_0_00000 CAPABILITY");
    EXPECT_EQ(peer->Count(kQELProxyEvent_ServerConnected), 1u);
}

TEST_F(ClassicIMAP4Session, RefusedGreetingsAreQuotedOnOneLine)
{
    struct Case {
        std::string greeting;
        std::string bye;
    } cases[] = {
        {"* PREAUTH ready\r\n",
         "* BYE QEL Tesserand no imap4 service here (proxied server greeted us with: * PREAUTH "
         "ready)\r\n"},
        {"* BYE go\naway\r\n",
         "* BYE QEL Tesserand no imap4 service here (proxied server greeted us with: * BYE go "
         "away)\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.greeting);
        Fresh();
        Run("a1 NOOP\r\n", c.greeting);
        EXPECT_EQ(peer->ClientReceived(), c.bye);
        EXPECT_EQ(imap()->mail.state, kQELProxyMailStateClosing);
        EXPECT_TRUE(ClientLinesAtServer().empty());
    }
}

TEST_F(ClassicIMAP4Session, AHostRefusingTheServerConnectionGetsTheNoServiceBye)
{
    peer->AnswerWith(kQELProxyEvent_ServerConnected, kQELError_Unknown);
    Run("a1 NOOP\r\n");
    EXPECT_EQ(peer->ClientReceived(), "* BYE QEL Tesserand no imap4 service here\r\n");
}

// Each line gets exactly one reply of the proxy's own, by state.
TEST_F(ClassicIMAP4Session, CommandsAreCheckedAgainstTheState)
{
    replies["LOGIN alice s3cret"] = "$ OK logged in\r\n";
    replies["SELECT INBOX"] = "* OK [UIDVALIDITY 7] ok\r\n$ OK selected\r\n";
    struct Case {
        std::string client;
        std::string reply;
        u8 tlsClient = kQELProxyMailTLS_Allow;
    } cases[] = {
        {"a1 SELECT INBOX\r\n", "a1 BAD Authentication required\r\n"},
        {"a1 IDLE\r\n", "a1 BAD Syntax error, command unrecognized\r\n"},
        {"(x) NOOP\r\n", "* BAD Syntax error, command unrecognized\r\n"},
        {std::string(kLoginOK) + "a1 FETCH 1 FLAGS\r\n",
         "a0 OK logged in\r\na1 BAD Bad sequence of commands\r\n"},
        {std::string(kLoginOK) + "a1 LOGIN bob x\r\n",
         "a0 OK logged in\r\na1 BAD Bad sequence of commands\r\n"},
        {"a1 LOGIN alice s3cret\r\n", "a1 BAD Must issue a STARTTLS command first\r\n",
         kQELProxyMailTLS_Require},
        {"a1 SELECT INBOX\r\n", "a1 BAD Must issue a STARTTLS command first\r\n",
         kQELProxyMailTLS_Require},
        {std::string(kLoginOK) + "a1 SELECT INBOX\r\na2 FETCH 1 FLAGS\r\n",
         "a0 OK logged in\r\n* OK [UIDVALIDITY 7] ok\r\na1 OK selected\r\na2 OK Completed\r\n"},
        {"a1 NOOP extra\r\n", "a1 BAD Syntax error in parameters or arguments\r\n"},
        {"a1 STARTTLS\r\n", "a1 BAD Bad sequence of commands\r\n", kQELProxyMailTLS_DontAllow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        Fresh();
        replies["LOGIN alice s3cret"] = "$ OK logged in\r\n";
        replies["SELECT INBOX"] = "* OK [UIDVALIDITY 7] ok\r\n$ OK selected\r\n";
        EXPECT_EQ(Run(c.client, kGreeting, c.tlsClient), kQELError_NoErr);
        EXPECT_EQ(AfterBanner(), c.reply);
    }
}

TEST_F(ClassicIMAP4Session, ARefusalInStateTwoReportsTheMissingLogin)
{
    Run("a1 LIST \"\" *\r\n");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].user, "<none>");
    EXPECT_EQ(logins[0].mechanism, 0);
    EXPECT_FALSE(logins[0].hasData);

    Fresh();
    loginAnswer = kQELError_Unknown;
    Run("a1 LIST \"\" *\r\na2 CAPABILITY\r\n");
    EXPECT_EQ(AfterBanner(),
              "a1 BAD Requested action aborted: error in processing\r\n"
              "* CAPABILITY IMAP4rev1 OVID STARTTLS AUTH=PLAIN\r\na2 OK CAPABILITY completed\r\n");
}

TEST_F(ClassicIMAP4Session, CapabilityIsTheProxysOwn)
{
    struct Case {
        u8 tlsClient;
        std::string tag;
        std::string reply;
        u32 tagID;
    } cases[] = {
        {kQELProxyMailTLS_DontAllow, "a1", "* CAPABILITY IMAP4rev1 OVID AUTH=PLAIN\r\n", 0},
        {kQELProxyMailTLS_Allow, "a1", "* CAPABILITY IMAP4rev1 OVID STARTTLS AUTH=PLAIN\r\n", 0},
        {kQELProxyMailTLS_Require, "a1",
         "* CAPABILITY IMAP4rev1 OVID STARTTLS LOGINDISABLED AUTH=PLAIN\r\n", 0},
        {kQELProxyMailTLS_Allow, "QEL_3_00007",
         "* CAPABILITY IMAP4rev1 OVID STARTTLS AUTH=PLAIN\r\n", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        Fresh();
        Run(c.tag + " CAPABILITY\r\n", kGreeting, c.tlsClient);
        EXPECT_EQ(AfterBanner(), c.reply + c.tag + " OK CAPABILITY completed\r\n");
        EXPECT_EQ(imap()->tagID, c.tagID);
    }
    Fresh();
    Run("QEL_2147483647_1 CAPABILITY\r\n");
    EXPECT_EQ(AfterBanner(), "QEL_2147483647_1 BAD Requested action aborted: error in processing\r\n");
}

TEST_F(ClassicIMAP4Session, RelayedCommandsReachTheServerAsWritten)
{
    replies["LOGIN alice s3cret"] = "$ OK logged in\r\n";
    replies["LIST \"\" \"*\""] = "* LIST () \"/\" INBOX\r\n$ OK listed\r\n";
    replies["STATUS INBOX (MESSAGES UIDNEXT)"] = "* STATUS INBOX (MESSAGES 2 UIDNEXT 9)\r\n$ OK\r\n";
    replies["CREATE \"a b\""] = "$ OK created\r\n";
    replies["SELECT \"a \\\"q\\\" b\""] = "* OK [UIDVALIDITY 3] ok\r\n$ OK selected\r\n";
    replies["STORE 1 +FLAGS (\\Seen)"] = "* 1 FETCH (FLAGS (\\Seen))\r\n$ OK stored\r\n";
    replies["UID STORE 1 +FLAGS (\\Seen)"] = "$ OK stored\r\n";
    replies["LOGOUT"] = "* BYE bye\r\n$ OK logged out\r\n";
    Run(std::string(kLoginOK) +
        "b1 LIST \"\" \"*\"\r\nb2 STATUS INBOX (MESSAGES UIDNEXT)\r\nb3 CREATE \"a b\"\r\n"
        "b4 SELECT \"a \\\"q\\\" b\"\r\nb5 STORE 1 +FLAGS (\\Seen)\r\n"
        "b6 UID STORE 1 +FLAGS (\\Seen)\r\nb7 LOGOUT\r\n");
    const std::vector<std::string> expected = {
        "a0 LOGIN alice s3cret",       "b1 LIST \"\" \"*\"",
        "b2 STATUS INBOX (MESSAGES UIDNEXT)", "b3 CREATE \"a b\"",
        "b4 SELECT \"a \\\"q\\\" b\"",  "b5 STORE 1 +FLAGS (\\Seen)",
        "b6 UID STORE 1 +FLAGS (\\Seen)", "b7 LOGOUT"};
    EXPECT_EQ(ClientLinesAtServer(), expected);
    EXPECT_EQ(AfterBanner(), "a0 OK logged in\r\n* LIST () \"/\" INBOX\r\nb1 OK listed\r\n"
                             "* STATUS INBOX (MESSAGES 2 UIDNEXT 9)\r\nb2 OK\r\n"
                             "b3 OK created\r\n* OK [UIDVALIDITY 3] ok\r\nb4 OK selected\r\n"
                             "* 1 FETCH (FLAGS (\\Seen))\r\nb5 OK stored\r\nb6 OK stored\r\n"
                             "* BYE QEL Tesserand IMAP4rev1 service closing connection (proxied "
                             "server said goodbye with: * BYE bye)\r\nb7 OK logged out\r\n");
    EXPECT_EQ(imap()->mail.state, kQELProxyMailStateClosing);
}

TEST_F(ClassicIMAP4Session, SelectRecordsTheMailboxOnlyWithAValidity)
{
    struct Case {
        std::string select;
        std::string reply;
        u8 state;
        std::string name;
    } cases[] = {
        {"SELECT inbox", "* OK [UIDVALIDITY 5] ok\r\n$ OK done\r\n", kQELProxyIMAP4State_Selected,
         "INBOX"},
        {"EXAMINE \"x\\\\y\"", "* OK [UIDVALIDITY 5] ok\r\n$ OK done\r\n",
         kQELProxyIMAP4State_Selected, "x\\y"},
        {"SELECT Work", "$ OK done\r\n", kQELProxyIMAP4State_Authenticated, ""},
        {"SELECT Work", "* OK [UIDVALIDITY 5] ok\r\n$ NO gone\r\n",
         kQELProxyIMAP4State_Authenticated, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select);
        Fresh();
        replies["LOGIN alice s3cret"] = "$ OK logged in\r\n";
        replies[c.select] = c.reply;
        Run(std::string(kLoginOK) + "s " + c.select + "\r\nf FETCH 1 FLAGS\r\n");
        // A FETCH is refused outside a selected mailbox; inside the empty
        // one it selects nothing.
        const std::string fetchReply = c.state == kQELProxyIMAP4State_Selected
                                           ? "f OK Completed\r\n"
                                           : "f BAD Bad sequence of commands\r\n";
        EXPECT_EQ(AfterBanner().substr(AfterBanner().size() - fetchReply.size()), fetchReply);
        EXPECT_EQ(imap()->mailboxName == nullptr ? "" : std::string(imap()->mailboxName), c.name);
    }
}

TEST_F(ClassicIMAP4Session, LoginCapturesTheUserAndPasswordAsTheServerSawThem)
{
    struct Case {
        std::string arguments;
        std::string user;
        std::string password;
    } cases[] = {
        {"alice s3cret", "alice", "s3cret"},
        {"alice \"two words\"", "alice", "two words"},
        {"\"al\\\"ice\" \"p\\\\w\"", "al\"ice", "p\\w"},
        {"{5}\r\nalice {3}\r\npwd", "alice", "pwd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        Fresh();
        replies["LOGIN " + c.arguments.substr(0, c.arguments.find("\r\n"))] =
            c.arguments.find('{') == std::string::npos ? "$ OK in\r\n" : "+ go\r\n";
        replies["{3}"] = "+ go\r\n"; // the server sees "alice {3}" as one line
        replies[""] = "a1 OK in\r\n";
        Run("a1 LOGIN " + c.arguments + "\r\n");
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_EQ(logins[0].user, c.user);
        EXPECT_EQ(logins[0].mechanism, kQELProxyIMAP4Mechanism_LOGIN);
        EXPECT_EQ(logins[0].password, c.password);
        EXPECT_EQ(Bytes(imap()->mail.userName, imap()->mail.userNameLength), c.user);
        EXPECT_EQ(AfterBanner().substr(AfterBanner().size() - 10), "a1 OK in\r\n");
    }
}

TEST_F(ClassicIMAP4Session, ARefusedLoginIsReportedWithoutData)
{
    replies["LOGIN alice wrong"] = "$ NO bad password\r\n";
    Run("a1 LOGIN alice wrong\r\n");
    EXPECT_EQ(AfterBanner(), "a1 NO bad password\r\n");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].mechanism, 0);
    EXPECT_FALSE(logins[0].hasData);

    Fresh();
    replies["LOGIN alice s3cret"] = "$ OK logged in\r\n";
    loginAnswer = kQELError_Unknown;
    Run(std::string(kLoginOK) + "a1 NOOP\r\n");
    EXPECT_EQ(AfterBanner(), std::string("a0 OK logged in\r\n") + kClosing);
    EXPECT_EQ(ClientLinesAtServer().size(), 1u);
}

TEST_F(ClassicIMAP4Session, TheGatewayHandsItsCookieAfterALogin)
{
    std::vector<std::string> cookies;
    peer->OnEvent(kQELProxyEvent_ServerCookie, [&](QELProxyEvent& event) {
        cookies.push_back(Bytes(event.data.serverCookie.cookie, event.data.serverCookie.cookieLength));
        return QELError{0};
    });
    replies["LOGIN alice s3cret"] = "$ OK logged in\r\n";
    replies["OVID"] = "$ OK c00kie\r\n";
    Run(kLoginOK, "* OK QEL Tesserand IMAP4rev1 service ready\r\n");
    EXPECT_EQ(cookies, std::vector<std::string>{"c00kie"});
    ASSERT_FALSE(serverLines.empty());
    EXPECT_EQ(serverLines.back().substr(0, 4), "QEL_");
    EXPECT_EQ(AfterBanner(), "a0 OK logged in\r\n"); // no "QEL_" line reaches the client
}

// The gateway's cookie is fetched only while the host keeps the greeting's
// claim; a host refusing the cookie ends the session.
TEST_F(ClassicIMAP4Session, TheGatewayCookieFollowsTheHostsAnswers)
{
    struct Case {
        std::string name;
        bool hostKeepsClaim;
        QELError cookieAnswer;
        size_t cookieEvents;
        std::string client;
    } cases[] = {
        {"claim cleared", false, 0, 0, "a0 OK logged in\r\na1 OK noop\r\n"},
        {"cookie refused", true, kQELError_Unknown, 1,
         std::string("a0 OK logged in\r\n") + kClosing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        const bool keep = c.hostKeepsClaim;
        peer->OnEvent(kQELProxyEvent_ServerConnected, [keep](QELProxyEvent& event) {
            if (!keep)
                event.data.serverConnected.serverIsGateway = 0;
            return QELError{0};
        });
        peer->AnswerWith(kQELProxyEvent_ServerCookie, c.cookieAnswer);
        replies["LOGIN alice s3cret"] = "$ OK logged in\r\n";
        replies["OVID"] = "$ OK c00kie\r\n";
        replies["NOOP"] = "$ OK noop\r\n";
        Run(std::string(kLoginOK) + "a1 NOOP\r\n", "* OK QEL Tesserand IMAP4rev1 service ready\r\n");
        EXPECT_EQ(peer->Count(kQELProxyEvent_ServerCookie), c.cookieEvents);
        bool ovid = false;
        for (const std::string& line : serverLines)
            ovid = ovid || line.find(" OVID") != std::string::npos;
        EXPECT_EQ(ovid, c.hostKeepsClaim);
        EXPECT_EQ(AfterBanner(), c.client);
    }
}

// Failures that must not leave the server a partial command or the client
// more than one reply.
TEST_F(ClassicIMAP4Session, FailedCommandsLeaveBothStreamsClean)
{
    struct Case {
        std::string name;
        std::string client;
        std::string reply;
        std::vector<std::string> atServer;
    } cases[] = {
        {"STARTTLS with a pipelined login", "a STARTTLS\r\nb LOGIN u p\r\n", kClosing, {}},
        {"over-long line", "a1 NOOP " + std::string(70000, 'x') + "\r\n", kClosing, {}},
        {"refused line ending in a literal",
         "a1 SELECT {5+}\r\nx DELETE INBOX\r\na2 NOOP\r\n",
         "a1 BAD Authentication required\r\na2 OK noop\r\n", {"a2 NOOP"}},
        {"unknown command ending in a literal", "a1 IDLE {3+}\r\nabc\r\na2 NOOP\r\n",
         "a1 BAD Syntax error, command unrecognized\r\na2 OK noop\r\n", {"a2 NOOP"}},
        {"LIST failing after its first piece", std::string(kLoginOK) + "a1 LIST \"\" (x\r\na2 NOOP\r\n",
         "a0 OK logged in\r\na1 BAD Syntax error in parameters or arguments\r\na2 OK noop\r\n",
         {"a0 LOGIN alice s3cret", "a2 NOOP"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        replies["LOGIN alice s3cret"] = "$ OK logged in\r\n";
        replies["NOOP"] = "$ OK noop\r\n";
        EXPECT_EQ(Run(c.client), kQELError_NoErr);
        EXPECT_EQ(AfterBanner(), c.reply);
        EXPECT_EQ(ClientLinesAtServer(), c.atServer);
        EXPECT_EQ(peer->Count(kQELProxyEvent_StartTLS), 0u);
    }
}

TEST_F(ClassicIMAP4Session, AnAppendLiteralTheServerRefusesGetsOnlyItsReply)
{
    replies["LOGIN alice s3cret"] = "$ OK logged in\r\n";
    replies["APPEND INBOX {5}"] = "$ NO too big\r\n";
    Run(std::string(kLoginOK) + "a1 APPEND INBOX {5}\r\n");
    EXPECT_EQ(AfterBanner(), "a0 OK logged in\r\na1 NO too big\r\n");
}

TEST_F(ClassicIMAP4Session, TheClientsCookieIsAnsweredUnlessItCouldBreakTheLine)
{
    struct Case {
        std::string cookie;
        std::string reply;
    } cases[] = {
        {"abc", "a1 OK abc\r\n"},
        {"ab\r\nc", "a1 BAD Requested action aborted: error in processing\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Fresh();
        replies["LOGIN alice s3cret"] = "$ OK logged in\r\n";
        const std::string cookie = c.cookie;
        peer->OnEvent(kQELProxyEvent_RequestCookie, [cookie](QELProxyEvent& event) {
            return QELProxyMailRequestCookieEventSetCookie(&event, reinterpret_cast<const u8*>(cookie.data()),
                                            static_cast<u32>(cookie.size()));
        });
        Run(std::string(kLoginOK) + "a1 OVID\r\n");
        EXPECT_EQ(AfterBanner(), "a0 OK logged in\r\n" + c.reply);
        EXPECT_EQ(imap()->clientSentOVID, c.reply == "a1 OK abc\r\n" ? 1 : 0);
    }
}

// The SASL exchanges: every challenge reaches the client and every
// response the server, as written; the login is decoded only on OK.
TEST_F(ClassicIMAP4Session, AuthenticateRelaysEachStepAndCapturesTheLogin)
{
    // NTLM's negotiate, challenge and authenticate messages; the last names
    // the user "alice" (OEM characters).
    const std::string kNegotiate = "TlRMTVNTUAABAAAABwIAAAAAAAAAAAAAAAAAAAAAAAA=";
    const std::string kChallenge =
        "TlRMTVNTUAACAAAAEAAQADAAAAAFAgAAAQIDBAUGBwgAAAAAAAAAAAAAAABAAAAAUwBDAFIASQBQAFQARQBEAA==";
    const std::string kAuthenticate =
        "TlRMTVNTUAADAAAAAAAAAEAAAAAAAAAAQAAAAAAAAABAAAAABQAFAEAAAAAAAAAARQAAAAAAAABFAAAAAQIAAGFsaWNl";
    struct Case {
        std::string name;
        std::string client;
        std::map<std::string, std::string> server; // by whole line
        std::string reply;
        Login login;
        std::string cacheUser;
    } cases[] = {
        {"PLAIN with an initial response",
         "a1 AUTHENTICATE PLAIN AGFsaWNlAHB3\r\n",
         {{"a1 AUTHENTICATE PLAIN AGFsaWNlAHB3", "a1 OK in\r\n"}},
         "a1 OK in\r\n",
         {"alice", kQELProxyAuthMechanism_PLAIN, true, "pw"},
         "alice"},
        {"PLAIN after an empty challenge",
         "a1 AUTHENTICATE PLAIN\r\nYWRtaW4AYWxpY2UAcHc=\r\n",
         {{"a1 AUTHENTICATE PLAIN", "+ \r\n"}, {"YWRtaW4AYWxpY2UAcHc=", "a1 OK in\r\n"}},
         "+ \r\na1 OK in\r\n",
         {"admin", kQELProxyAuthMechanism_PLAIN, true, "pw"},
         std::string("alice\0admin", 11)},
        {"LOGIN in two steps",
         "a1 AUTHENTICATE LOGIN\r\nYWxpY2U=\r\ncHc=\r\n",
         {{"a1 AUTHENTICATE LOGIN", "+ VXNlcm5hbWU6\r\n"},
          {"YWxpY2U=", "+ UGFzc3dvcmQ6\r\n"},
          {"cHc=", "a1 OK in\r\n"}},
         "+ VXNlcm5hbWU6\r\n+ UGFzc3dvcmQ6\r\na1 OK in\r\n",
         {"alice", kQELProxyAuthMechanism_LOGIN, true, "pw"},
         "alice"},
        {"CRAM-MD5",
         "a1 AUTHENTICATE CRAM-MD5\r\n"
         "YWxpY2UgMDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=\r\n",
         {{"a1 AUTHENTICATE CRAM-MD5", "+ PDEyMz4=\r\n"},
          {"YWxpY2UgMDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=", "a1 OK in\r\n"}},
         "+ PDEyMz4=\r\na1 OK in\r\n",
         {"alice", kQELProxyAuthMechanism_CRAMMD5, true, "<none>"},
         "alice"},
        {"NTLM: the negotiate message relayed, the user from the authenticate message",
         "a1 AUTHENTICATE NTLM\r\n" + kNegotiate + "\r\n" + kAuthenticate + "\r\n",
         {{"a1 AUTHENTICATE NTLM", "+ \r\n"},
          {kNegotiate, "+ " + kChallenge + "\r\n"},
          {kAuthenticate, "a1 OK in\r\n"}},
         "+ \r\n+ " + kChallenge + "\r\na1 OK in\r\n",
         {"alice", kQELProxyAuthMechanism_NTLM, true, ""},
         "alice"},
        {"MSN with the negotiate message as initial response",
         "a1 AUTHENTICATE MSN " + kNegotiate + "\r\n" + kAuthenticate + "\r\n",
         {{"a1 AUTHENTICATE MSN " + kNegotiate, "+ " + kChallenge + "\r\n"},
          {kAuthenticate, "a1 OK in\r\n"}},
         "+ " + kChallenge + "\r\na1 OK in\r\n",
         {"alice", kQELProxyAuthMechanism_MSN, true, ""},
         "alice"},
        {"cancelled",
         "a1 AUTHENTICATE LOGIN\r\n*\r\n",
         {{"a1 AUTHENTICATE LOGIN", "+ VXNlcm5hbWU6\r\n"}, {"*", "a1 BAD cancelled\r\n"}},
         "+ VXNlcm5hbWU6\r\na1 BAD cancelled\r\n",
         {"<none>", 0, false, ""},
         ""},
        {"refused where a challenge was due",
         "a1 AUTHENTICATE LOGIN\r\n",
         {{"a1 AUTHENTICATE LOGIN", "a1 NO not here\r\n"}},
         "a1 NO not here\r\n",
         {"<none>", 0, false, ""},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        lineReplies = c.server;
        Run(c.client);
        EXPECT_EQ(AfterBanner(), c.reply);
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_EQ(logins[0].user, c.login.user);
        EXPECT_EQ(logins[0].mechanism, c.login.mechanism);
        EXPECT_EQ(logins[0].hasData, c.login.hasData);
        if (c.login.hasData && c.login.mechanism <= kQELProxyAuthMechanism_LOGIN) {
            EXPECT_EQ(logins[0].password, c.login.password);
        }
        EXPECT_EQ(imap()->mail.userName == nullptr
                      ? ""
                      : Bytes(imap()->mail.userName, imap()->mail.userNameLength),
                  c.cacheUser);
    }
}

TEST_F(ClassicIMAP4Session, TLSTowardTheServerFollowsTheOptionAndTheOffer)
{
    constexpr char kOffer[] = "* CAPABILITY IMAP4rev1 STARTTLS\r\n$ OK done\r\n";
    struct Case {
        std::string name;
        u8 option;
        bool offered;
        std::string reply; // to STARTTLS
        bool greeted;
        size_t tlsEvents;
        size_t errorEvents;
    } cases[] = {
        {"not allowed", kQELProxyMailTLS_DontAllow, true, "", true, 0, 0},
        {"allowed, not offered", kQELProxyMailTLS_Allow, false, "", true, 0, 0},
        {"allowed, refused", kQELProxyMailTLS_Allow, true, "$ NO no\r\n", false, 0, 1},
        {"required, not offered", kQELProxyMailTLS_Require, false, "", false, 0, 0},
        {"required, started", kQELProxyMailTLS_Require, true, "$ OK go\r\n", true, 1, 0},
        {"reply with injected bytes", kQELProxyMailTLS_Require, true,
         "$ OK go\r\n* OK injected\r\n", false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        tlsServer = c.option;
        if (c.offered)
            replies["CAPABILITY"] = kOffer;
        replies["STARTTLS"] = c.reply;
        Run("");
        EXPECT_EQ(peer->ClientReceived(),
                  c.greeted ? kBanner : "* BYE QEL Tesserand no imap4 service here\r\n");
        EXPECT_EQ(peer->Count(kQELProxyEvent_StartTLS), c.tlsEvents);
        EXPECT_EQ(peer->Count(kQELProxyEvent_Error), c.errorEvents);
        size_t capabilities = 0;
        bool starttls = false;
        for (const std::string& line : serverLines) {
            capabilities += line.find(" CAPABILITY") != std::string::npos;
            starttls = starttls || line.find(" STARTTLS") != std::string::npos;
        }
        EXPECT_EQ(starttls, c.option != kQELProxyMailTLS_DontAllow && c.offered);
        EXPECT_EQ(capabilities, c.tlsEvents == 1 ? 2u : 1u);
        EXPECT_EQ(imap()->mail.tlsUpWithServer, c.tlsEvents == 1 ? 1 : 0);
    }
}

// No password, nor its Base64, in any log entry at the most verbose level.
TEST_F(ClassicIMAP4Session, CredentialsStayOutOfTheLog)
{
    lineReplies = {{"a1 AUTHENTICATE PLAIN", "+ \r\n"}, {"AGFsaWNlAHB3", "a1 NO no\r\n"}};
    replies["LOGIN alice s3cret"] = "$ NO no\r\n";
    replies["LOGIN {5}"] = "+ go\r\n";
    Run("a0 LOGIN alice s3cret\r\na1 AUTHENTICATE PLAIN\r\nAGFsaWNlAHB3\r\n"
        "a2 LOGIN alice \"s3cret\" junk\r\na3 LOGIN {5}\r\nalice s3cret x\r\n");
    EXPECT_TRUE(AnyEntryHolds("a0 NO no")); // the traffic itself is logged
    EXPECT_FALSE(AnyEntryHolds("s3cret"));
    EXPECT_FALSE(AnyEntryHolds("AGFsaWNlAHB3"));
}

// The cache forgets a mailbox the server deleted or renamed, by its old
// name unescaped, and is never asked without a server identity.
TEST_F(ClassicIMAP4Session, DeleteAndRenameEmptyTheCachedMailbox)
{
    for (const bool identity : {true, false}) {
        SCOPED_TRACE(identity);
        Fresh();
        replies["LOGIN alice s3cret"] = "$ OK logged in\r\n";
        replies["DELETE \"Old\\\\Box\""] = "$ OK deleted\r\n";
        replies["RENAME Work Other"] = "$ OK renamed\r\n";
        replies["DELETE Kept"] = "$ NO in use\r\n";
        imap4test::TakeCacheChanges();
        Run(std::string(kLoginOK) +
                "d1 DELETE \"Old\\\\Box\"\r\nr1 RENAME Work Other\r\nd2 DELETE Kept\r\n",
            kGreeting, kQELProxyMailTLS_Allow, identity);
        EXPECT_EQ(AfterBanner(), "a0 OK logged in\r\nd1 OK deleted\r\nr1 OK renamed\r\n"
                                 "d2 NO in use\r\n");
        std::vector<std::string> mailboxes;
        for (const imap4test::CacheChange& change : imap4test::TakeCacheChanges())
            mailboxes.push_back(change.mailbox);
        const std::vector<std::string> expected =
            identity ? std::vector<std::string>{"Old\\Box", "Work"} : std::vector<std::string>{};
        EXPECT_EQ(mailboxes, expected);
    }
}

// A server that goes away while a command waits for its reply ends the
// session without a reply of the proxy's own.
TEST_F(ClassicIMAP4Session, AServerThatGoesAwayEndsTheSessionQuietly)
{
    replies["NOOP"] = ""; // no answer: the server's next read reports the close
    EXPECT_EQ(Run("a1 NOOP\r\na2 NOOP\r\n"), kQELError_NoErr);
    EXPECT_EQ(AfterBanner(), "");
    EXPECT_EQ(imap()->mail.state, kQELProxyMailStateClosing);
}

// Every network-class failure, on either side, ends the session without a
// reply of the proxy's own.
TEST_F(ClassicIMAP4Session, NetworkFailuresOnEitherSideEndTheSessionQuietly)
{
    const std::string server = std::string(kGreeting) + "QEL_0_00000 OK done\r\n";
    for (const QELError code : {kQELError_NotConnected, kQELError_WaitTimedOut,
                                kQELError_ReadFailed}) {
        for (const bool clientFails : {true, false}) {
            SCOPED_TRACE(std::to_string(code) + (clientFails ? " client" : " server"));
            Fresh();
            // Each side reads its script, then fails: the client before its
            // first command, or the server before its reply to NOOP.
            const std::string client = clientFails ? "" : "a1 NOOP\r\n";
            auto done = std::make_shared<std::array<size_t, 2>>();
            peer->OnEvent(kQELProxyEvent_Read, [=](QELProxyEvent& event) {
                QELProxyReadEvent& read = event.data.read;
                const bool fromClient = read.direction == kQELProxyDirection_FromClient;
                const std::string& script = fromClient ? client : server;
                size_t& at = (*done)[fromClient ? 1 : 0];
                if (at == script.size())
                    return fromClient && !clientFails ? QELError{kQELError_NotConnected} : code;
                const size_t count = std::min<size_t>(script.size() - at, read.capacity);
                std::memcpy(read.buffer, script.data() + at, count);
                at += count;
                return QELProxyReadEventSetBufferSize(&event, static_cast<u32>(count));
            });
            EXPECT_EQ(Run(""), kQELError_NoErr);
            EXPECT_EQ(AfterBanner(), "");
            EXPECT_EQ(imap()->mail.state, kQELProxyMailStateClosing);
            EXPECT_EQ(ClientLinesAtServer(), clientFails ? std::vector<std::string>{}
                                                         : std::vector<std::string>{"a1 NOOP"});
        }
    }
}

// A command whose later piece does not match sends the server nothing of
// it; one whose literal already went out cannot be taken back.
TEST_F(ClassicIMAP4Session, AHalfParsedCommandIsTakenBackOrEndsTheSession)
{
    replies["LOGIN alice s3cret"] = "$ OK logged in\r\n";
    replies["SELECT INBOX"] = "* OK [UIDVALIDITY 7] ok\r\n$ OK selected\r\n";
    replies["NOOP"] = "$ OK noop\r\n";
    replies["COPY 1 {5}"] = "+ go\r\n";
    Run(std::string(kLoginOK) + "s SELECT INBOX\r\nc1 COPY 1 Trash extra\r\nn NOOP\r\n"
                                "c2 COPY 1 {5}\r\nTrash extra\r\nn2 NOOP\r\n");
    const std::vector<std::string> expected = {"a0 LOGIN alice s3cret", "s SELECT INBOX",
                                               "n NOOP", "c2 COPY 1 {5}"};
    const std::vector<std::string> seen = ClientLinesAtServer();
    ASSERT_GE(seen.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4), expected);
    const std::string client = AfterBanner();
    EXPECT_NE(client.find("c1 BAD Syntax error in parameters or arguments\r\nn OK noop\r\n"),
              std::string::npos);
    EXPECT_EQ(client.substr(client.size() - std::string(kClosing).size()), kClosing);
    EXPECT_EQ(client.find("n2 "), std::string::npos);
}

// The same sessions with the journal library loaded and every journal
// operation recorded.
class ClassicIMAP4SessionJournal : public ClassicIMAP4Session {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QELProxyLibSetDebugJournalPath(QEL_TEST_JOURNAL_LIBRARY), kQELError_NoErr);
        ClassicIMAP4Session::SetUp();
        ASSERT_TRUE(recorder.Attach());
    }
    void TearDown() override
    {
        ClassicIMAP4Session::TearDown();
        QELProxyLibSetDebugJournalPath(nullptr);
    }
    JournalRecorder recorder;
};

// Each command has its node with its tag and code, a failed one its note;
// the login's event node names the user and holds nothing more.
TEST_F(ClassicIMAP4SessionJournal, EachCommandHasItsNodeAndNoCredential)
{
    replies["LOGIN alice s3cret"] = "$ OK logged in\r\n";
    // The server will not tell the last message's UID, so "*" of a UID
    // FETCH cannot be read and the command fails.
    replies["SELECT INBOX"] = "* 1 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n$ OK selected\r\n";
    Run(std::string(kLoginOK) + "s1 SELECT INBOX\r\nf1 UID FETCH * FLAGS\r\n(x) NOOP\r\n");
    const std::vector<u64> nodes = recorder.Named("imap-cmd");
    ASSERT_GE(nodes.size(), 4u); // the last read may find the client gone
    const struct {
        const char* tag;
        i64 code;
        const char* note;
    } expected[] = {{"a0", kIMAP4Cmd_LOGIN, "<none>"},
                    {"s1", kIMAP4Cmd_SELECT, "<none>"},
                    {"f1", kIMAP4Cmd_UID, "BAD Requested action aborted"},
                    {"<none>", -999999, "<none>"}}; // no tag read: none noted
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const JournalRecord& node = recorder.Node(nodes[i]);
        EXPECT_EQ(node.Text("tag"), expected[i].tag);
        EXPECT_EQ(node.Integer("cmd"), expected[i].code);
        EXPECT_EQ(node.Data(kQELDBG_Tag_Note), expected[i].note);
        EXPECT_TRUE(node.ended);
    }
    std::vector<u64> logins;
    for (u64 id : recorder.Named("proxylib-auth"))
        if (recorder.Node(id).Integer("type") == kQELProxyIMAP4Mechanism_LOGIN)
            logins.push_back(id);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(recorder.Node(logins[0]).Text("username"), "alice");
    EXPECT_TRUE(recorder.Node(logins[0]).children.empty());
    EXPECT_FALSE(recorder.Holds("s3cret"));
}

} // namespace
