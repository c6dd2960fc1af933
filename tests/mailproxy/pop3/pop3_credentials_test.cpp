// No credential of a POP3 login reaches a log entry or the debug journal:
// logins with every mechanism at the "debug and data" level with the
// journal loaded, and the password, its Base64 form, the APOP digest, the
// CRAM-MD5 response and the gateway's cookie are searched for everywhere.
#include <gtest/gtest.h>

#include <string>

#include "mailproxy/auth_helpers.h"
#include "mailproxy/pop3/pop3_fixture.h"

namespace {

using namespace std::string_literals;
using mailtest::Base64;

const std::string kPassword = "Pa55-w0rd!";
const std::string kDigest = "c4c9334bac560ecc979e58001b3e22fb";
const std::string kCookie = "gw-c00kie-7731";

class POP3Credentials : public pop3test::POP3SessionTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QELProxyLibSetDebugJournalPath(QEL_TEST_JOURNAL_LIBRARY), kQELError_NoErr);
        POP3SessionTest::SetUp();
        ASSERT_TRUE(recorder.Attach());
    }
    void TearDown() override
    {
        POP3SessionTest::TearDown();
        QELProxyLibSetDebugJournalPath(nullptr);
    }

    void ExpectNowhere(const std::string& secret)
    {
        SCOPED_TRACE(secret);
        EXPECT_FALSE(AnyEntryHolds(secret));
        EXPECT_FALSE(recorder.Holds(secret));
    }

    JournalRecorder recorder;
};

TEST_F(POP3Credentials, NoLoginSecretIsLoggedOrJournaled)
{
    const std::string plain = Base64("\0bob\0"s + kPassword);
    const std::string plainRefused = Base64("\0eve\0"s + kPassword);
    const std::string user = Base64("bob");
    const std::string password = Base64(kPassword);
    const std::string cram = Base64("bob " + kDigest);
    // Each login runs on a session of its own; the last one's server is the
    // gateway, whose cookie is a credential too.
    struct Case {
        std::string client;
        std::map<std::string, std::string> server;
    };
    const Case cases[] = {
        {"USER bob\r\nPASS " + kPassword + "\r\n",
         {{"USER bob", "+OK\r\n"}, {"PASS " + kPassword, "+OK\r\n"}}},
        {"USER bob\r\nPASS " + kPassword + "\r\n",
         {{"USER bob", "+OK\r\n"}, {"PASS " + kPassword, "-ERR no\r\n"}}},
        {"APOP bob " + kDigest + "\r\n", {{"APOP bob " + kDigest, "+OK\r\n"}}},
        {"APOP bob " + kDigest + " x\r\n", {}},
        {"AUTH PLAIN " + plain + "\r\n", {{"AUTH PLAIN " + plain, "+OK\r\n"}}},
        {"AUTH PLAIN\r\n" + plainRefused + "\r\n", {{"AUTH PLAIN " + plainRefused, "-ERR\r\n"}}},
        {"AUTH PLAIN " + plain.substr(0, plain.size() - 1) + "\r\n", {}},
        {"AUTH LOGIN\r\n" + user + "\r\n" + password + "\r\n",
         {{"AUTH LOGIN", "+ VXNlcm5hbWU6\r\n"}, {user, "+ UGFzc3dvcmQ6\r\n"},
          {password, "+OK\r\n"}}},
        {"AUTH CRAM-MD5\r\n" + cram + "\r\n",
         {{"AUTH CRAM-MD5", "+ PDEyMzRAaG9zdD4=\r\n"}, {cram, "+OK\r\n"}}},
        {"AUTH CRAM-MD5\r\n" + cram + " \r\n", {{"AUTH CRAM-MD5", "+ PDEyMzRAaG9zdD4=\r\n"}}},
        {"USER bob\r\nPASS " + kPassword + "\r\n",
         {{"USER bob", "+OK\r\n"}, {"PASS " + kPassword, "+OK\r\n"},
          {"OVID", "+OK " + kCookie + "\r\n"}}},
    };
    size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        Fresh();
        const bool gateway = ++index == std::size(cases);
        Serve(gateway ? "+OK QEL Tesserand service is proxying this connection\r\n"
                      : "+OK ready\r\n",
              c.server);
        EXPECT_EQ(Run(c.client + "QUIT\r\n"), kQELError_NoErr);
        EXPECT_EQ(LinesBeyondListing(), c.server.size() + 1) << peer->ServerReceived();
    }
    for (const std::string& secret :
         {kPassword, password, plain.substr(4), plainRefused.substr(4), kDigest, cram, kCookie})
        ExpectNowhere(secret);

    // The event of a password login names the user and has no child: the
    // password is not an identity.
    const auto events = recorder.Named("proxylib-auth");
    ASSERT_FALSE(events.empty());
    const JournalRecord& first = recorder.Node(events.front());
    EXPECT_TRUE(recorder.Holds("bob"));
    EXPECT_TRUE(first.children.empty());
}

} // namespace
