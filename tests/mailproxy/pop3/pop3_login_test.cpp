// Logins through the POP3 proxy with a scripted server: USER and PASS,
// APOP, the AUTH listing and every SASL mechanism, accepted and refused,
// with the login the host is told of and the key the session's cached mail
// would be kept under.
#include <gtest/gtest.h>

#include <string>

#include "mailproxy/auth_helpers.h"
#include "mailproxy/pop3/pop3_fixture.h"

namespace {

using namespace std::string_literals;
using mailtest::Base64;
using pop3test::Login;
using pop3test::POP3SessionTest;

const std::string kGreeting = "+OK ready <1.2@host>\r\n";
const std::string kClosing =
    "-ERR QEL Tesserand service not available, closing transmission channel\r\n";

// An NTLM authenticate message naming `user` (its field at offset 64).
std::string Authenticate(const std::string& user)
{
    std::string message = "NTLMSSP\0\3\0\0\0"s;
    message.resize(64, '\0');
    message[36] = static_cast<char>(user.size());
    message[40] = 64;
    return message + user;
}

class POP3Login : public POP3SessionTest {
protected:
    void ExpectLogin(const Login& expected, size_t index = 0)
    {
        ASSERT_GT(logins.size(), index);
        const Login& login = logins[index];
        EXPECT_EQ(login.user, expected.user);
        EXPECT_EQ(login.mechanism, expected.mechanism);
        EXPECT_EQ(login.hasData, expected.mechanism != 0);
        EXPECT_EQ(login.first, expected.first);
        EXPECT_EQ(login.second, expected.second);
    }
};

TEST_F(POP3Login, UserAndPassword)
{
    Serve(kGreeting, {{"USER bob", "+OK\r\n"},
                      {"PASS wrong", "-ERR [AUTH] no\r\n"},
                      {"PASS s3cret", "+OK in\r\n"},
                      {"QUIT", "+OK bye\r\n"}});
    EXPECT_EQ(Run("USER bob\r\nPASS wrong\r\nUSER bob\r\nPASS s3cret\r\nQUIT\r\n"),
              kQELError_NoErr);
    EXPECT_EQ(AfterGreeting(), "+OK\r\n-ERR [AUTH] no\r\n+OK\r\n+OK in\r\n+OK bye\r\n");
    ASSERT_EQ(logins.size(), 2u);
    ExpectLogin({"bob", 0});
    ExpectLogin({"bob", 0x33, true, "bob", "s3cret"}, 1);

    // A refused user name, then a line that is no PASS after an accepted one.
    Fresh();
    Serve(kGreeting, {{"USER eve", "-ERR unknown\r\n"}, {"USER bob", "+OK\r\n"}});
    EXPECT_EQ(Run("USER eve\r\nUSER bob\r\nRETR 1\r\n"), kQELError_NoErr);
    EXPECT_EQ(AfterGreeting(),
              "-ERR unknown\r\n+OK\r\n-ERR Syntax error in parameters or arguments\r\n");
    ASSERT_EQ(logins.size(), 2u);
    ExpectLogin({"eve", 0});
    ExpectLogin({"bob", 0}, 1);
    EXPECT_EQ(serverLines, (std::vector<std::string>{"USER eve", "USER bob"}));
    // The line read for a password shows in the log by its length only.
    EXPECT_TRUE(Logged(1, "unrecognized command parameters: <6 bytes withheld>"));
}

TEST_F(POP3Login, APOP)
{
    const std::string digest = "c4c9334bac560ecc979e58001b3e22fb";
    Serve(kGreeting, {{"APOP bob " + digest, "+OK maildrop ready\r\n"},
                      {"APOP eve " + digest, "-ERR no\r\n"}});
    EXPECT_EQ(Run("APOP eve " + digest + "\r\nAPOP bob " + digest + "\r\nAPOP x\r\n"),
              kQELError_NoErr);
    EXPECT_EQ(AfterGreeting(), "-ERR no\r\n+OK maildrop ready\r\n"
                               "-ERR Bad sequence of commands (already authenticated)\r\n");
    ExpectLogin({"eve", 0});
    ExpectLogin({"bob", 0x34, true, "bob", digest}, 1);
    EXPECT_EQ(UserName(), "bob");

    // Arguments that do not match are logged by their length only.
    Fresh();
    Serve(kGreeting, {});
    EXPECT_EQ(Run("APOP bob\r\n"), kQELError_NoErr);
    EXPECT_EQ(AfterGreeting(), "-ERR Syntax error in parameters or arguments\r\n");
    EXPECT_TRUE(Logged(1, "unrecognized command parameters: <4 bytes withheld>"));
}

TEST_F(POP3Login, TheMechanismListNamesOnlyCapturedMechanisms)
{
    Serve(kGreeting, {{"AUTH", "+OK\r\nPLAIN\r\nGSSAPI\r\nLOGIN\r\nCRAM-MD5\r\nXOAUTH2\r\n"
                               "NTLM\r\nMSN\r\n.\r\n"},
                      {"QUIT", "+OK bye\r\n"}});
    EXPECT_EQ(Run("AUTH\r\nAUTH GSSAPI\r\nQUIT\r\n"), kQELError_NoErr);
    EXPECT_EQ(AfterGreeting(), "+OK\r\nPLAIN\r\nLOGIN\r\nCRAM-MD5\r\nNTLM\r\nMSN\r\n.\r\n"
                               "-ERR Unrecognized authentication type GSSAPI\r\n+OK bye\r\n");
    ASSERT_EQ(logins.size(), 1u);
    ExpectLogin({"<none>", 0});

    // A list that breaks off closes the session without its end.
    Fresh();
    Serve(kGreeting, {{"AUTH", "+OK\r\nPLAIN\r\nbad mechanism\r\n.\r\n"}});
    EXPECT_EQ(Run("AUTH\r\n"), kQELError_NoErr);
    EXPECT_EQ(AfterGreeting(), "+OK\r\nPLAIN\r\n-ERR Syntax error in parameters or arguments\r\n");
    EXPECT_EQ(pop3()->mail.state, kQELProxyMailStateClosing);
}

TEST_F(POP3Login, SASLMechanisms)
{
    const std::string plain = Base64("\0bob\0s3cret"s);
    const std::string plainAs = Base64("admin\0bob\0s3cret"s);
    const std::string plainSame = Base64("bob\0bob\0s3cret"s);
    const std::string user = Base64("bob");
    const std::string password = Base64("s3cret");
    const std::string cram = Base64("bob 0123abcd");
    const std::string negotiate = Base64("NTLMSSP\0\1\0\0\0\7\2\0\0"s);
    const std::string authenticate = Base64(Authenticate("bob"));
    const std::string challenge = "+ PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UuZXhhbXBsZS5uZXQ+\r\n";
    struct Case {
        const char* name;
        std::string client;
        std::map<std::string, std::string> server;
        std::string replies;  // after the greeting
        Login login;
        std::string key;      // the session's user name
    };
    const Case cases[] = {
        {"PLAIN at once", "AUTH PLAIN " + plain + "\r\n", {{"AUTH PLAIN " + plain, "+OK\r\n"}},
         "+OK\r\n", {"bob", 1, true, "bob", "s3cret"}, "bob"},
        {"PLAIN asked for", "AUTH PLAIN\r\n" + plain + "\r\n",
         {{"AUTH PLAIN " + plain, "+OK\r\n"}}, "+ \r\n+OK\r\n", {"bob", 1, true, "bob", "s3cret"},
         "bob"},
        {"PLAIN with =", "AUTH PLAIN =\r\n" + plainSame + "\r\n",
         {{"AUTH PLAIN " + plainSame, "+OK\r\n"}}, "+ \r\n+OK\r\n",
         {"bob", 1, true, "bob", "s3cret"}, "bob"},
        {"PLAIN for another user", "AUTH PLAIN " + plainAs + "\r\n",
         {{"AUTH PLAIN " + plainAs, "+OK\r\n"}}, "+OK\r\n", {"admin", 1, true, "bob", "s3cret"},
         "bob\0admin"s},
        {"PLAIN cancelled", "AUTH PLAIN\r\n*\r\n", {},
         "+ \r\n-ERR SASL protocol has been interrupted\r\n", {"<none>", 0}, "<none>"},
        {"PLAIN refused", "AUTH PLAIN " + plainAs + "\r\n",
         {{"AUTH PLAIN " + plainAs, "-ERR [AUTH] no\r\n"}}, "-ERR [AUTH] no\r\n",
         {"admin", 0}, "<none>"},
        {"LOGIN", "AUTH LOGIN\r\n" + user + "\r\n" + password + "\r\n",
         {{"AUTH LOGIN", "+ VXNlcm5hbWU6\r\n"},
          {user, "+ UGFzc3dvcmQ6\r\n"},
          {password, "+OK\r\n"}},
         "+ VXNlcm5hbWU6\r\n+ UGFzc3dvcmQ6\r\n+OK\r\n", {"bob", 2, true, "bob", "s3cret"}, "bob"},
        {"LOGIN refused", "AUTH LOGIN\r\n" + user + "\r\n" + password + "\r\n",
         {{"AUTH LOGIN", "+ VXNlcm5hbWU6\r\n"},
          {user, "+ UGFzc3dvcmQ6\r\n"},
          {password, "-ERR no\r\n"}},
         "+ VXNlcm5hbWU6\r\n+ UGFzc3dvcmQ6\r\n-ERR no\r\n", {"bob", 0}, "<none>"},
        {"LOGIN cancelled", "AUTH LOGIN\r\n*\r\n",
         {{"AUTH LOGIN", "+ VXNlcm5hbWU6\r\n"}, {"*", "-ERR cancelled\r\n"}},
         "+ VXNlcm5hbWU6\r\n-ERR cancelled\r\n", {"<none>", 0}, "<none>"},
        {"CRAM-MD5", "AUTH CRAM-MD5\r\n" + cram + "\r\n",
         {{"AUTH CRAM-MD5", challenge}, {cram, "+OK\r\n"}}, challenge + "+OK\r\n",
         {"bob", 3, true, "bob", "0123abcd"}, "bob"},
        {"CRAM-MD5 refused", "AUTH CRAM-MD5\r\n" + cram + "\r\n",
         {{"AUTH CRAM-MD5", challenge}, {cram, "-ERR no\r\n"}}, challenge + "-ERR no\r\n",
         {"bob", 0}, "<none>"},
        {"NTLM", "AUTH NTLM\r\n" + negotiate + "\r\n" + authenticate + "\r\n",
         {{"AUTH NTLM", "+\r\n"}, {negotiate, "+ TlRMTVNTUAACAAAA\r\n"}, {authenticate, "+OK\r\n"}},
         "+\r\n+ TlRMTVNTUAACAAAA\r\n+OK\r\n", {"bob", 4, true, "bob", ""}, "bob"},
        {"MSN refused", "AUTH MSN\r\n" + negotiate + "\r\n" + authenticate + "\r\n",
         {{"AUTH MSN", "+\r\n"}, {negotiate, "+ TlRMTVNTUAACAAAA\r\n"}, {authenticate, "-ERR\r\n"}},
         "+\r\n+ TlRMTVNTUAACAAAA\r\n-ERR\r\n", {"bob", 0}, "<none>"},
        {"MSN", "AUTH MSN\r\n" + negotiate + "\r\n" + authenticate + "\r\n",
         {{"AUTH MSN", "+\r\n"}, {negotiate, "+ TlRMTVNTUAACAAAA\r\n"}, {authenticate, "+OK\r\n"}},
         "+\r\n+ TlRMTVNTUAACAAAA\r\n+OK\r\n", {"bob", 5, true, "bob", ""}, "bob"},
        {"NTLM refused at once", "AUTH NTLM\r\n", {{"AUTH NTLM", "-ERR not here\r\n"}},
         "-ERR not here\r\n", {"<none>", 0}, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Serve(kGreeting, c.server);
        EXPECT_EQ(Run(c.client), kQELError_NoErr);
        EXPECT_EQ(AfterGreeting(), c.replies);
        ASSERT_EQ(logins.size(), 1u);
        ExpectLogin(c.login);
        EXPECT_EQ(UserName(), c.key);
        EXPECT_EQ(LinesBeyondListing(), c.server.size());
    }
    // Every decoded response was wiped before it was freed.
    for (const std::string& freed : mailtest::FreedLoginDecodes())
        EXPECT_EQ(freed, std::string(freed.size(), '\0'));
}

TEST_F(POP3Login, AHostThatRefusesTheLoginClosesTheSession)
{
    Serve(kGreeting, {{"USER bob", "+OK\r\n"}, {"PASS s3cret", "+OK\r\n"}});
    loginAnswer = -12000;
    EXPECT_EQ(Run("USER bob\r\nPASS s3cret\r\nSTAT\r\n"), kQELError_NoErr);
    EXPECT_EQ(AfterGreeting(), "+OK\r\n+OK\r\n" + kClosing);
    EXPECT_EQ(pop3()->mail.state, kQELProxyMailStateClosing);
    EXPECT_EQ(pop3()->mechanism, 0);
    EXPECT_EQ(pop3()->mail.userName, nullptr);
    EXPECT_EQ(logins.size(), 1u);
}

} // namespace
