// Real clients' logins decoded: swaks, curl and Python's smtplib log in to a
// recording server with each SASL mechanism they speak, and every recorded
// response decodes with the captured-login functions to the user (and for
// PLAIN and LOGIN the password, for CRAM-MD5 the digest) the client was
// given.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mailproxy/auth_helpers.h"
#include "mailproxy/smtp/recording_server.h"
#include "support/external_tool.h"

namespace {

using namespace std::string_literals;
using mailtest::Bytes;
using mailtest::CapturedLogin;
using mailtest::Field;

const std::string kUser = "alice";
const std::string kPassword = "s3cret-Pa55";
// NTLM clients write the user name in UTF-16LE when the challenge allows it.
const std::string kUserUTF16 = "a\0l\0i\0c\0e\0"s;

u32 Length(const std::string& text)
{
    return static_cast<u32>(text.size());
}

// Decodes a recorded exchange and checks it against what the client was given.
void ExpectLogin(const smtptest::AuthExchange& exchange)
{
    SCOPED_TRACE(exchange.mechanism);
    const auto& responses = exchange.responses;
    CapturedLogin login;
    if (exchange.mechanism == "PLAIN") {
        ASSERT_EQ(responses.size(), 1u);
        ASSERT_EQ(QELProxyMailSetAuthPlainAuthenticationData(
                      login.For(kQELProxyAuthMechanism_PLAIN), Bytes(responses[0]),
                      Length(responses[0])),
                  kQELError_NoErr);
        EXPECT_EQ(Field(login->plain.authorizeID, login->plain.authorizeIDLength), "");
        EXPECT_EQ(Field(login->plain.authenticateID, login->plain.authenticateIDLength), kUser);
        EXPECT_EQ(Field(login->plain.password, login->plain.passwordLength), kPassword);
    } else if (exchange.mechanism == "LOGIN") {
        ASSERT_EQ(responses.size(), 2u);
        ASSERT_EQ(QELProxyMailSetAuthLoginAuthenticationData(
                      login.For(kQELProxyAuthMechanism_LOGIN), Bytes(responses[0]),
                      Length(responses[0]), Bytes(responses[1]), Length(responses[1])),
                  kQELError_NoErr);
        EXPECT_EQ(Field(login->login.username, login->login.usernameLength), kUser);
        EXPECT_EQ(Field(login->login.password, login->login.passwordLength), kPassword);
    } else if (exchange.mechanism == "CRAM-MD5") {
        ASSERT_EQ(responses.size(), 1u);
        ASSERT_EQ(QELProxyMailSetAuthCramMD5AuthenticationData(
                      login.For(kQELProxyAuthMechanism_CRAMMD5), Bytes(responses[0]),
                      Length(responses[0])),
                  kQELError_NoErr);
        EXPECT_EQ(Field(login->cramMD5.username, login->cramMD5.usernameLength), kUser);
        EXPECT_EQ(Field(login->cramMD5.digest, login->cramMD5.digestLength),
                  exchange.expectedDigest);
    } else {
        ASSERT_EQ(exchange.mechanism, "NTLM");
        ASSERT_EQ(responses.size(), 2u); // negotiate, then authenticate
        ASSERT_EQ(QELProxyMailSetAuthNTLMAuthenticationData(login.For(kQELProxyAuthMechanism_NTLM),
                                                            Bytes(responses[1]),
                                                            Length(responses[1])),
                  kQELError_NoErr);
        EXPECT_EQ(Field(login->ntlm.username, login->ntlm.usernameLength), kUserUTF16);
    }
}

class SASLCaptureInterop : public ::testing::Test {
protected:
    // Runs `command` (bounded by `timeout`), then checks the exchange it left.
    void LogIn(const std::string& command, const std::string& mechanism)
    {
        SCOPED_TRACE(command);
        const size_t before = server->Exchanges().size();
        std::string output;
        EXPECT_EQ(qeltest::RunTool("timeout 30 " + command + " 2>&1", "", output), 0) << output;
        const auto exchanges = server->Exchanges();
        ASSERT_EQ(exchanges.size(), before + 1) << output;
        EXPECT_EQ(exchanges.back().mechanism, mechanism);
        ExpectLogin(exchanges.back());
    }
    std::string Port() const { return std::to_string(server->Port()); }

    // The server is Python; the clients run under timeout(1).
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS(qeltest::kPython, "timeout");
        server = std::make_unique<smtptest::RecordingServer>(kPassword);
        ASSERT_NE(server->Port(), 0) << server->Failure();
    }

    std::unique_ptr<smtptest::RecordingServer> server;
};

TEST_F(SASLCaptureInterop, Swaks)
{
    QEL_REQUIRE_PROGRAMS("swaks");
    for (const std::string mechanism : {"PLAIN", "LOGIN", "CRAM-MD5", "NTLM"})
        LogIn("swaks --server 127.0.0.1 --port " + Port() + " --auth " + mechanism +
                  " --auth-user " + kUser + " --auth-password " + kPassword +
                  " --from alice@example.com --to bob@example.com --quit-after AUTH"
                  " --timeout 10",
              mechanism);
}

TEST_F(SASLCaptureInterop, Curl)
{
    QEL_REQUIRE_PROGRAMS("curl");
    qeltest::TempDir dir;
    const std::string message = dir.File("message");
    std::string ignored;
    ASSERT_EQ(qeltest::RunTool("printf 'Subject: test\\r\\n\\r\\nhello\\r\\n' > '" + message + "'",
                               "", ignored),
              0);
    for (const std::string mechanism : {"PLAIN", "LOGIN", "CRAM-MD5", "NTLM"})
        LogIn("curl -sS --max-time 10 smtp://127.0.0.1:" + Port() + " --user " + kUser + ":" +
                  kPassword + " --login-options AUTH=" + mechanism +
                  " --mail-from alice@example.com --mail-rcpt bob@example.com -T '" + message +
                  "'",
              mechanism);
}

TEST_F(SASLCaptureInterop, PythonSmtplib)
{
    qeltest::TempDir dir;
    const std::string client = dir.File("client.py");
    std::string ignored;
    ASSERT_EQ(qeltest::RunTool("cat > '" + client + "'",
                               "import smtplib, sys\n"
                               "s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=10)\n"
                               "s.ehlo()\n"
                               "s.user, s.password = sys.argv[3], sys.argv[4]\n"
                               "mechanism = sys.argv[2]\n"
                               "s.auth(mechanism, {'PLAIN': s.auth_plain, 'LOGIN': s.auth_login,\n"
                               "                   'CRAM-MD5': s.auth_cram_md5}[mechanism])\n"
                               "s.quit()\n",
                               ignored),
              0);
    for (const std::string mechanism : {"PLAIN", "LOGIN", "CRAM-MD5"})
        LogIn(std::string(qeltest::kPython) + " '" + client + "' " + Port() + " " + mechanism +
                  " " + kUser + " " + kPassword,
              mechanism);
}

} // namespace
