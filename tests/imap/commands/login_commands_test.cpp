// LOGIN and AUTHENTICATE relayed with the credentials captured for the
// host: what the host hears, what the server receives, and what never
// reaches a log.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "relay_fixture.h"

using namespace QELProxy;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::string Base64(const std::string& in)
{
    static const char* const kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (u8(in[i]) << 16) | (u8(in[i + 1]) << 8) | u8(in[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out += kDigits[(v >> s) & 63];
    }
    if (i + 1 == in.size()) {
        const unsigned v = u8(in[i]) << 16;
        out += std::string{kDigits[v >> 18], kDigits[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const unsigned v = (u8(in[i]) << 16) | (u8(in[i + 1]) << 8);
        out += std::string{kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], '='};
    }
    return out;
}

// An NTLM authenticate message whose user-name field holds `user`.
std::string NTLMAuthenticate(const std::string& user)
{
    std::string m("NTLMSSP\0", 8);
    m += std::string("\x03\0\0\0", 4);
    m.resize(52, '\0');
    m[36] = static_cast<char>(user.size());
    m[40] = 52;
    return m + user;
}

class LoginTest : public RelayTest {
protected:
    void SetUp() override
    {
        RelayTest::SetUp();
        Watch();
    }
    // Records the authentication events of the current host.
    void Watch()
    {
        events.clear();
        peer->OnEvent(kQELProxyEvent_Authentication, [this](QELProxyEvent& event) {
            const QELProxyAuthenticationEvent& a = event.data.authentication;
            Heard heard;
            heard.mechanism = a.mechanism;
            heard.hasData = a.data != nullptr;
            if (a.user != nullptr)
                heard.user.assign(reinterpret_cast<const char*>(a.user), a.userLength);
            if (a.data != nullptr && a.mechanism == 0x33) {
                const QELProxyAuthLoginData& login = a.data->login;
                heard.secret.assign(reinterpret_cast<const char*>(login.password),
                                    login.passwordLength);
            } else if (a.data != nullptr && a.mechanism == kQELProxyAuthMechanism_PLAIN) {
                heard.secret.assign(reinterpret_cast<const char*>(a.data->plain.password),
                                    a.data->plain.passwordLength);
            } else if (a.data != nullptr && a.mechanism == kQELProxyAuthMechanism_LOGIN) {
                heard.secret.assign(reinterpret_cast<const char*>(a.data->login.password),
                                    a.data->login.passwordLength);
            }
            events.push_back(heard);
            return kQELError_NoErr;
        });
    }
    void Renew()
    {
        Fresh();
        Watch();
    }
    // The password and its Base64 forms appear in no log entry and no
    // journal value.
    void ExpectNowhere(const std::string& password)
    {
        for (const std::string& text :
             {password, Base64(password), Base64(std::string("\0alice\0", 7) + password)}) {
            for (const CapturedEntry& entry : entries)
                EXPECT_THAT(entry.text, Not(HasSubstr(text)));
            EXPECT_FALSE(recorder.Holds(text)) << text;
        }
    }

    struct Heard {
        u8 mechanism = 99;
        bool hasData = false;
        std::string user;
        std::string secret;
    };
    std::vector<Heard> events;
};

TEST_F(LoginTest, LoginArgumentsAreCapturedInEachForm)
{
    struct Case {
        std::string line;     // the whole client command, literal bytes included
        std::string trigger;  // the line up to a literal header, if any
        std::string user;
        std::string password;
    } const cases[] = {
        {"a1 LOGIN alice s3cret-Pw\r\n", "", "alice", "s3cret-Pw"},
        {"a1 LOGIN \"al ice\" \"s3\\\"cret Pw\"\r\n", "", "al ice", "s3\"cret Pw"},
        {"a1 LOGIN alice {9}\r\ns3cret-Pw\r\n", "a1 LOGIN alice {9}\r\n", "alice", "s3cret-Pw"},
        {"a1 LOGIN {5}\r\nalice \"s3cret-Pw\"\r\n", "a1 LOGIN {5}\r\n", "alice", "s3cret-Pw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Renew();
        if (!c.trigger.empty())
            Server(c.trigger, "+ go\r\n");
        Server("\r\n", "a1 OK logged in\r\n");
        Run(c.line, kIMAPState_NotAuthenticated);
        EXPECT_EQ(ToServer(), c.line); // the server gets the client's bytes
        EXPECT_THAT(ToClient(), ::testing::EndsWith("a1 OK logged in\r\n"));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].mechanism, 0x33);
        EXPECT_EQ(events[0].user, c.user);
        EXPECT_EQ(events[0].secret, c.password);
        EXPECT_EQ(S().state, kIMAPState_Authenticated);
        ExpectNowhere("s3cret-Pw");
    }
}

TEST_F(LoginTest, RefusedLoginReportsNoData)
{
    Server("\r\n", "a1 NO [ALERT] wrong\r\n");
    Run("a1 LOGIN alice s3cret-Pw\r\n", kIMAPState_NotAuthenticated);
    EXPECT_EQ(ToClient(), "a1 NO [ALERT] wrong\r\n");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].mechanism, 0);
    EXPECT_FALSE(events[0].hasData);
    EXPECT_EQ(S().state, kIMAPState_NotAuthenticated);
    ExpectNowhere("s3cret-Pw");
}

TEST_F(LoginTest, SASLExchangesAreRelayedStepByStep)
{
    const std::string password = "s3cret-Pw";
    const std::string plain = Base64(std::string("\0alice\0", 7) + password);
    const std::string type3 = Base64(NTLMAuthenticate("bob"));
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> server; // trigger, answer
        std::string client;
        u8 mechanism;
        std::string user;
        std::string secret;
    } const cases[] = {
        {"PLAIN with an initial response",
         {{"\r\n", "a1 OK in\r\n"}},
         "a1 AUTHENTICATE PLAIN " + plain + "\r\n", kQELProxyAuthMechanism_PLAIN, "alice",
         password},
        {"PLAIN after a challenge",
         {{"PLAIN\r\n", "+ \r\n"}, {"\r\n", "a1 OK in\r\n"}},
         "a1 AUTHENTICATE PLAIN\r\n" + plain + "\r\n", kQELProxyAuthMechanism_PLAIN, "alice",
         password},
        {"LOGIN in two steps",
         {{"LOGIN\r\n", "+ VXNlcm5hbWU6\r\n"},
          {"\r\n", "+ UGFzc3dvcmQ6\r\n"},
          {"\r\n", "a1 OK in\r\n"}},
         "a1 AUTHENTICATE LOGIN\r\n" + Base64("alice") + "\r\n" + Base64(password) + "\r\n",
         kQELProxyAuthMechanism_LOGIN, "alice", password},
        {"CRAM-MD5",
         {{"CRAM-MD5\r\n", "+ PDEyMzQ1QGhvc3Q+\r\n"}, {"\r\n", "a1 OK in\r\n"}},
         "a1 AUTHENTICATE CRAM-MD5\r\n" + Base64("alice 0123456789abcdef0123456789abcdef") +
             "\r\n",
         kQELProxyAuthMechanism_CRAMMD5, "alice", ""},
        {"NTLM",
         {{"NTLM\r\n", "+ \r\n"}, {"\r\n", "+ TlRMTVNTUAACAAAA\r\n"}, {"\r\n", "a1 OK in\r\n"}},
         "a1 AUTHENTICATE NTLM\r\n" + Base64("NTLMSSP type one") + "\r\n" + type3 + "\r\n",
         kQELProxyAuthMechanism_NTLM, "bob", ""},
        {"MSN",
         {{"MSN\r\n", "+ \r\n"}, {"\r\n", "+ TlRMTVNTUAACAAAA\r\n"}, {"\r\n", "a1 OK in\r\n"}},
         "a1 AUTHENTICATE MSN\r\n" + Base64("NTLMSSP type one") + "\r\n" + type3 + "\r\n",
         kQELProxyAuthMechanism_MSN, "bob", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        std::string expectedClient;
        for (const auto& [trigger, answer] : c.server) {
            Server(trigger, answer);
            expectedClient += answer;
        }
        Run(c.client, kIMAPState_NotAuthenticated);
        EXPECT_EQ(ToServer(), c.client);
        EXPECT_EQ(ToClient(), expectedClient);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].mechanism, c.mechanism);
        EXPECT_EQ(events[0].user, c.user);
        EXPECT_EQ(events[0].secret, c.secret);
        EXPECT_EQ(S().state, kIMAPState_Authenticated);
        ExpectNowhere(password);
    }
}

TEST_F(LoginTest, CancelledExchangeGetsTheServersReplyOnly)
{
    Server("LOGIN\r\n", "+ VXNlcm5hbWU6\r\n");
    Server("*\r\n", "a1 BAD AUTHENTICATE cancelled\r\n");
    Server("a2 NOOP\r\n", "a2 OK fine\r\n");
    Run("a1 AUTHENTICATE LOGIN\r\n*\r\na2 NOOP\r\n", kIMAPState_NotAuthenticated, 2);
    EXPECT_EQ(ToServer(), "a1 AUTHENTICATE LOGIN\r\n*\r\na2 NOOP\r\n");
    EXPECT_EQ(ToClient(), "+ VXNlcm5hbWU6\r\na1 BAD AUTHENTICATE cancelled\r\na2 OK fine\r\n");
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(S().state, kIMAPState_NotAuthenticated);
}

TEST_F(LoginTest, RefusedArgumentsAreLoggedWithoutThem)
{
    const std::string lines[] = {
        "a1 LOGIN alice s3cret-Pw extra\r\n",
        "a1 LOGIN alice (s3cret-Pw)\r\n",
        "a1 AUTHENTICATE PLAIN " + Base64(std::string("\0alice\0s3cret-Pw", 16)) + " x\r\n",
        "a1 AUTHENTICATE FOO " + Base64("s3cret-Pw") + "\r\n",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        Renew();
        entries.clear();
        Run(line, kIMAPState_NotAuthenticated);
        EXPECT_EQ(ToClient(), "a1 BAD Syntax error in parameters or arguments\r\n");
        EXPECT_TRUE(LogHolds("unrecognized command parameters: a1 "));
        EXPECT_TRUE(LogHolds(" bytes withheld>"));
        ExpectNowhere("s3cret-Pw");
        EXPECT_TRUE(events.empty());
    }
}

TEST_F(LoginTest, FailureAfterTheServersReplyAddsNoSecondCompletion)
{
    // The host refuses the login the server accepted: the client has had
    // the server's OK and hears nothing more; the session ends.
    peer->OnEvent(kQELProxyEvent_Authentication,
                  [](QELProxyEvent&) { return kQELError_NotPermitted; });
    Server("\r\n", "a1 OK in\r\n");
    Run("a1 LOGIN alice s3cret-Pw\r\n", kIMAPState_NotAuthenticated);
    EXPECT_EQ(ToClient(), "a1 OK in\r\n");
    EXPECT_TRUE(Logged("Command generated an exception"));
    EXPECT_EQ(S().state, kIMAPState_Ended);
}

TEST_F(LoginTest, AnswerThatDoesNotDecodeIsReportedAsNoLogin)
{
    // The server accepted a PLAIN answer without its two separators.
    Server("\r\n", "a1 OK in\r\n");
    Run("a1 AUTHENTICATE PLAIN " + Base64("alice") + "\r\n", kIMAPState_NotAuthenticated);
    EXPECT_TRUE(events.empty());
    EXPECT_THAT(LogHolds("problems authenticating user ("), true);
    EXPECT_EQ(ToClient(), "a1 OK in\r\n"); // answered once: the server's reply
}

} // namespace
