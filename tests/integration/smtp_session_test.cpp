// The SMTP proxy with real peers through qelhost: mail clients (swaks, curl,
// Python's smtplib, msmtp) log in through it to an aiosmtpd server over TLS
// on both legs, and run up to RCPT; Postfix's smtp-sink without TLS; the
// STARTTLS injection and the SASL cancel over a raw socket; a server that
// cannot be reached; and no credential in qelhost's log or the journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "integration/kit/kit.h"

namespace {

using qelkit::Settings;
using namespace std::chrono_literals;

const std::string kUser = "alice";
const std::string kPassword = "Pw-f0r-the-pr0xy";
// Its Base64 forms as a PLAIN response and as a LOGIN line.
const std::string kPlainResponse = "AGFsaWNlAFB3LWYwci10aGUtcHIweHk=";
const std::string kLoginPassword = "UHctZjByLXRoZS1wcjB4eQ==";

// aiosmtpd with STARTTLS, and qelhost in front of it with TLS on both legs.
class SMTPSessionInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS(qeltest::kPython, "timeout", "openssl");
        serverCert = ca.issue("server");
        proxyCert = ca.issue("proxy");
        ASSERT_TRUE(ca.ok()) << ca.error();
        serverPort = qelkit::FreePort();
        server = std::make_unique<qelkit::PeerProcess>(
            std::vector<std::string>{qeltest::kPython, std::string(QEL_INTEGRATION_SCRIPTS) + "/smtp_server.py",
                                     "--port", std::to_string(serverPort), "--record",
                                     dir.File("record.txt"), "--cert", serverCert.cert, "--key",
                                     serverCert.key},
            dir.File("server.out"));
        ASSERT_TRUE(server->waitForOutput("serving"));
    }

    // Starts qelhost with one SMTP listener toward the server.
    void StartProxy(Settings extra = {}, const std::string& logLevel = "2")
    {
        qelkit::QelhostConfig config(dir.Path());
        config.global("log-level", logLevel);
        config.global("io-timeout", "10");
        Settings settings = {{"service", "smtp"},
                             {"server", "127.0.0.1:" + std::to_string(serverPort)},
                             {"host-name", "proxy.test"},
                             {"tls-server", "require"},
                             {"tls-server-ca", ca.certificate()},
                             {"tls-server-name", "localhost"},
                             {"tls-client", "allow"},
                             {"tls-cert", proxyCert.cert},
                             {"tls-key", proxyCert.key}};
        for (const auto& entry : extra) {
            auto found = std::find_if(settings.begin(), settings.end(),
                                      [&entry](const auto& setting) { return setting.first == entry.first; });
            if (found != settings.end())
                found->second = entry.second;
            else
                settings.emplace_back(entry.first, entry.second);
        }
        proxyPort = config.listener("smtp", settings);
        for (const std::string& section : sections)
            config.section(section);
        host = std::make_unique<qelkit::QelhostProcess>(config.write(), dir.File("qelhost.log"));
        ASSERT_TRUE(host->waitServing());
    }

    std::string Record() const { return qelkit::ReadFile(dir.File("record.txt")); }
    std::string Log() const { return host->output(); }
    std::string Proxy() const { return std::to_string(proxyPort); }

    // Runs a client (bounded); its output.
    std::string Client(const std::string& command, const std::string& input = "")
    {
        std::string output;
        qeltest::RunTool("timeout 30 " + command + " 2>&1", input, output);
        return output;
    }

    qeltest::TempDir dir;
    qelkit::TestCA ca{dir.Path(), "test"};
    qelkit::CertFiles serverCert;
    qelkit::CertFiles proxyCert;
    int serverPort = 0;
    int proxyPort = 0;
    std::vector<std::string> sections;
    std::unique_ptr<qelkit::PeerProcess> server;
    std::unique_ptr<qelkit::QelhostProcess> host;
};

struct ClientCase {
    const char* name;
    std::string command; // PORT and CA stand for the proxy's port and the CA file
    const char* mechanism;
    int number;
};

std::string Fill(std::string text, const std::string& port, const std::string& caFile)
{
    for (size_t at; (at = text.find("PORT")) != std::string::npos;)
        text.replace(at, 4, port);
    for (size_t at; (at = text.find("CAFILE")) != std::string::npos;)
        text.replace(at, 6, caFile);
    return text;
}

TEST_F(SMTPSessionInterop, ClientsLogInThroughTheProxy)
{
    QEL_REQUIRE_PROGRAMS("swaks", "curl", "msmtp");
    StartProxy();
    const std::string swaks = "swaks --server 127.0.0.1 --port PORT --tls --tls-verify "
                              "--tls-ca-path CAFILE --from alice@example.org --to "
                              "bob@example.net --quit-after RCPT --auth-user " +
                              kUser + " --auth-password " + kPassword + " --auth ";
    const std::string curl = "curl -sv --ssl-reqd --cacert CAFILE smtp://127.0.0.1:PORT "
                             "--mail-from alice@example.org --mail-rcpt bob@example.net -T "
                             "/dev/null -u " +
                             kUser + ":" + kPassword + " --login-options AUTH=";
    const std::vector<ClientCase> cases = {
        {"swaks PLAIN", swaks + "PLAIN", "PLAIN", 1},
        {"swaks LOGIN", swaks + "LOGIN", "LOGIN", 2},
        {"swaks CRAM-MD5", swaks + "CRAM-MD5", "CRAM-MD5", 3},
        {"swaks NTLM", swaks + "NTLM", "NTLM", 4},
        {"swaks MSN", swaks + "MSN", "MSN", 5},
        {"curl PLAIN", curl + "PLAIN", "PLAIN", 1},
        {"curl LOGIN", curl + "LOGIN", "LOGIN", 2},
        {"curl CRAM-MD5", curl + "CRAM-MD5", "CRAM-MD5", 3},
        {"curl NTLM", curl + "NTLM", "NTLM", 4},
        {"smtplib", std::string(qeltest::kPython) + " -c \""
                        "import smtplib, ssl\n"
                        "s = smtplib.SMTP('127.0.0.1', PORT, timeout=10)\n"
                        "s.starttls(context=ssl.create_default_context(cafile='CAFILE'))\n"
                        "print(s.ehlo())\n"
                        "s.login('" + kUser + "', '" + kPassword + "')\n"
                        "print(s.mail('alice@example.org'), s.rcpt('bob@example.net'))\n"
                        "s.quit()\"",
         "PLAIN", 1},
        {"msmtp", "msmtp -v --host=127.0.0.1 --port=PORT --tls=on --tls-starttls=on "
                  "--tls-trust-file=CAFILE --auth=login --user=" + kUser +
                      " --passwordeval='echo " + kPassword +
                      "' --from=alice@example.org bob@example.net",
         "LOGIN", 2},
    };
    for (const ClientCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output =
            Client(Fill(c.command, Proxy(), ca.certificate()), "Subject: hi\r\n\r\nhello\r\n");
        // The rewritten EHLO, seen by the client over TLS.
        EXPECT_NE(output.find("AUTH=PLAIN LOGIN CRAM-MD5 NTLM MSN"), std::string::npos) << output;
        EXPECT_NE(output.find("OVID"), std::string::npos) << output;
        // NTLM clients name the user in UTF-16LE; qelhost escapes the NULs.
        const bool utf16 = c.number >= 4;
        const std::string user = utf16 ? "a\\x00l\\x00i\\x00c\\x00e\\x00" : kUser;
        const std::string login = "login of user \"" + user + "\", mechanism " +
                                  std::to_string(c.number) + ": succeeded";
        EXPECT_NE(Log().find(login), std::string::npos) << Log();
        EXPECT_NE(Record().find(std::string("LOGIN ") + c.mechanism + " " + kUser),
                  std::string::npos)
            << Record();
    }
    // Both legs ran TLS with the test CA; RCPT reached the server.
    EXPECT_NE(Log().find("TLS with the client is up"), std::string::npos) << Log();
    EXPECT_NE(Log().find("TLS with the server is up"), std::string::npos) << Log();
    EXPECT_NE(Record().find("RCPT bob@example.net"), std::string::npos) << Record();
}

TEST_F(SMTPSessionInterop, ClientFacingCertificateIsTheProxys)
{
    StartProxy();
    const std::string output = Client("openssl s_client -starttls smtp -CAfile " +
                                          ca.certificate() + " -connect 127.0.0.1:" + Proxy(),
                                      "QUIT\r\n");
    EXPECT_NE(output.find("Verify return code: 0 (ok)"), std::string::npos) << output;
    EXPECT_NE(output.find("CN = localhost"), std::string::npos) << output;
}

// One write of "STARTTLS\r\nNOOP\r\n": the NOOP would run as if it came
// over TLS.
TEST_F(SMTPSessionInterop, CommandsPipelinedPastSTARTTLSEndTheSession)
{
    StartProxy();
    qelkit::UniqueFd socket = qelkit::ConnectTo(proxyPort);
    ASSERT_TRUE(socket.valid());
    EXPECT_NE(qelkit::ReceiveUntil(socket.get(), "\r\n", 10s).find("220 proxy.test"),
              std::string::npos);
    ASSERT_TRUE(qelkit::SendAll(socket.get(), "EHLO client.test\r\n"));
    EXPECT_NE(qelkit::ReceiveUntil(socket.get(), "250 OVID\r\n", 10s).find("250 OVID"),
              std::string::npos);
    ASSERT_TRUE(qelkit::SendAll(socket.get(), "STARTTLS\r\nNOOP\r\n"));
    EXPECT_EQ(qelkit::ReceiveUntil(socket.get(), "\r\n", 10s).substr(0, 4), "421 ");
    EXPECT_TRUE(qelkit::ClosedWithin(socket.get(), 10s));
    EXPECT_EQ(Record().find("NOOP"), std::string::npos) << Record();
}

// "*" in LOGIN reaches the server, whose own 501 ends the exchange; the
// session goes on without a login.
TEST_F(SMTPSessionInterop, CancelledLoginLeavesTheSessionUsable)
{
    StartProxy({{"tls-client", "never"}});
    qelkit::UniqueFd socket = qelkit::ConnectTo(proxyPort);
    ASSERT_TRUE(socket.valid());
    qelkit::ReceiveUntil(socket.get(), "\r\n", 10s);
    ASSERT_TRUE(qelkit::SendAll(socket.get(), "EHLO client.test\r\n"));
    qelkit::ReceiveUntil(socket.get(), "250 OVID\r\n", 10s);
    ASSERT_TRUE(qelkit::SendAll(socket.get(), "AUTH LOGIN\r\n"));
    EXPECT_EQ(qelkit::ReceiveUntil(socket.get(), "\r\n", 10s).substr(0, 4), "334 ");
    ASSERT_TRUE(qelkit::SendAll(socket.get(), "*\r\n"));
    EXPECT_EQ(qelkit::ReceiveUntil(socket.get(), "\r\n", 10s).substr(0, 9), "501 5.7.0");
    ASSERT_TRUE(qelkit::SendAll(socket.get(), "NOOP\r\n"));
    EXPECT_EQ(qelkit::ReceiveUntil(socket.get(), "\r\n", 10s).substr(0, 4), "250 ");
    ASSERT_TRUE(qelkit::SendAll(socket.get(), "QUIT\r\n"));
    EXPECT_EQ(qelkit::ReceiveUntil(socket.get(), "\r\n", 10s).substr(0, 4), "221 ");
    EXPECT_NE(Log().find("mechanism 0: did not succeed"), std::string::npos) << Log();
    EXPECT_EQ(Record().find("LOGIN LOGIN"), std::string::npos) << Record();
}

TEST_F(SMTPSessionInterop, UnreachableServerGivesTheClientA421)
{
    serverPort = qelkit::FreePort(); // nothing listens there
    StartProxy({{"tls-server", "never"}});
    qelkit::UniqueFd socket = qelkit::ConnectTo(proxyPort);
    ASSERT_TRUE(socket.valid());
    EXPECT_EQ(qelkit::ReceiveUntil(socket.get(), "\r\n", 10s),
              "421 proxy.test QEL Tesserand service not available\r\n");
    EXPECT_TRUE(qelkit::ClosedWithin(socket.get(), 10s));
}

// With the library at log level 4 and the journal loaded, no mechanism
// leaves the password (or its Base64 forms) in qelhost's log or the journal.
TEST_F(SMTPSessionInterop, CredentialsStayOutOfTheLogAndTheJournal)
{
    QEL_REQUIRE_PROGRAMS("swaks", "curl");
    sections.push_back("[listener console]\nservice = debug\nlisten = 127.0.0.1:" +
                       std::to_string(qelkit::FreePort()) + "\n");
    const int consolePort = std::stoi(sections.back().substr(sections.back().rfind(':') + 1));
    StartProxy({}, "4");
    for (const char* mechanism : {"PLAIN", "LOGIN", "CRAM-MD5", "NTLM", "MSN"})
        Client("swaks --server 127.0.0.1 --port " + Proxy() + " --tls --from a@example.org --to "
               "b@example.net --quit-after RCPT --auth-user " + kUser + " --auth-password " +
               kPassword + " --auth " + mechanism);
    qelkit::UniqueFd console = qelkit::ConnectTo(consolePort);
    ASSERT_TRUE(console.valid());
    ASSERT_TRUE(qelkit::SendAll(console.get(), "tree\r\nquit\r\n"));
    const std::string journal = qelkit::ReceiveUntil(console.get(), "\x04never", 10s);
    EXPECT_GT(journal.size(), 100u) << journal;
    EXPECT_NE(Log().find("mechanism 5: succeeded"), std::string::npos);
    for (const std::string& secret : {kPassword, kPlainResponse, kLoginPassword}) {
        EXPECT_EQ(Log().find(secret), std::string::npos) << secret;
        EXPECT_EQ(journal.find(secret), std::string::npos) << secret;
    }
}

// Postfix's smtp-sink, no TLS anywhere: the session runs and the message is
// delivered.
TEST(SMTPSinkInterop, SessionRunsWithoutTLS)
{
    QEL_REQUIRE_PROGRAMS("swaks", "timeout", "/usr/sbin/smtp-sink");
    qeltest::TempDir dir;
    const int sinkPort = qelkit::FreePort();
    qelkit::PeerProcess sink({"/usr/sbin/smtp-sink", "-u", "nobody",
                              "127.0.0.1:" + std::to_string(sinkPort), "10"},
                             dir.File("sink.out"));
    ASSERT_TRUE(sink.waitForPort(sinkPort));
    qelkit::QelhostConfig config(dir.Path());
    config.global("io-timeout", "10");
    const int proxyPort = config.listener(
        "smtp", {{"service", "smtp"},
                 {"server", "127.0.0.1:" + std::to_string(sinkPort)},
                 {"host-name", "proxy.test"},
                 {"tls-server", "never"}});
    qelkit::QelhostProcess host(config.write(), dir.File("qelhost.log"));
    ASSERT_TRUE(host.waitServing());
    std::string output;
    qeltest::RunTool("timeout 30 swaks --server 127.0.0.1 --port " + std::to_string(proxyPort) +
                         " --from alice@example.org --to bob@example.net 2>&1",
                     "", output);
    EXPECT_NE(output.find("250 OVID"), std::string::npos) << output;
    EXPECT_NE(output.find("<-  250"), std::string::npos) << output;
    // Without [outgoing] rules the message goes through unchanged.
    EXPECT_NE(output.find("250 Requested mail action OK, message accepted"), std::string::npos)
        << output;
}

} // namespace
