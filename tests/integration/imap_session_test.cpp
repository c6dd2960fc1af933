// qelhost's object-based IMAP proxy in front of Dovecot: the greeting read
// through TLS toward the server, the banner a raw-socket client sees, and a
// server without TLS refused when TLS is required.
#include <gtest/gtest.h>

#include <string>

#include "integration/kit/dovecot.h"
#include "integration/kit/kit.h"

namespace {

using namespace qelkit;

constexpr const char* kNoService = "* BYE QEL Tesserand no imap4 service here";

// qelhost with one object IMAP listener toward 127.0.0.1:serverPort.
struct IMAPProxyRun {
    IMAPProxyRun(const qeltest::TempDir& dir, const TestCA& ca, int serverPort,
                 const std::string& tlsServer, const CertFiles* clientCert = nullptr)
        : config(dir.Path())
    {
        config.global("log-level", "4");
        config.global("io-timeout", "20");
        Settings settings = {{"service", "imap"},
                             {"proxy", "object"},
                             {"server", "127.0.0.1:" + std::to_string(serverPort)},
                             {"tls-server", tlsServer},
                             {"tls-client", clientCert ? "require" : "never"}};
        if (clientCert != nullptr) {
            settings.push_back({"tls-cert", clientCert->cert});
            settings.push_back({"tls-key", clientCert->key});
        }
        if (tlsServer != "never") {
            settings.push_back({"tls-server-ca", ca.certificate()});
            settings.push_back({"tls-server-name", "localhost"});
        }
        port = config.listener("imap", settings);
        host = std::make_unique<QelhostProcess>(config.write(), dir.File("qelhost.log"));
    }
    QelhostConfig config;
    int port = 0;
    std::unique_ptr<QelhostProcess> host;
};

// The first line the proxy sends a client, then the answer to each of
// `commands` (one line each), before the client closes.
std::string Banner(int port, const std::string& commands = "")
{
    const std::string program = R"PY(
import socket
s = socket.create_connection(('127.0.0.1', )PY" + std::to_string(port) +
                                R"PY(), timeout=20)
f = s.makefile('rb')
print(f.readline().decode().rstrip('\r\n'))
for command in ")PY" + commands + R"PY(".split('|'):
    if command:
        s.sendall(command.encode() + b'\r\n')
        print(f.readline().decode().rstrip('\r\n'))
s.close()
)PY";
    std::string output;
    qeltest::RunPython(program, "", output);
    return output;
}

class IMAPSessionInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_PROGRAMS("dovecot", "openssl", qeltest::kPython);
        ASSERT_TRUE(ca.ok()) << ca.error();
    }
    qeltest::TempDir dir;
    TestCA ca{dir.Path(), "test"};
    CertFiles cert = ca.issue("server");
};

TEST_F(IMAPSessionInterop, GreetingIsReadOverTLSAndQuotedMasked)
{
    Dovecot dovecot(dir, cert);
    ASSERT_TRUE(dovecot.waitReady());
    IMAPProxyRun proxy(dir, ca, dovecot.imapPort(), "require");
    ASSERT_TRUE(proxy.host->waitServing());
    const std::string banner = Banner(proxy.port);
    EXPECT_EQ(banner.rfind("* OK QEL Tesserand IMAP4rev1 service ready (proxied server greeted "
                           "us with: * OK [XXXX",
                           0),
              0u)
        << banner << proxy.host->output();
    EXPECT_EQ(banner.find("IMAP4rev1 SASL-IR"), std::string::npos) << banner;
    proxy.host->stop();
    const std::string log = proxy.host->output();
    // CAPABILITY once in clear and once more after the handshake.
    const size_t first = log.find("send data: QEL_0_00001 CAPABILITY");
    const size_t startTLS = log.find("send data: QEL_0_00002 STARTTLS");
    ASSERT_NE(startTLS, std::string::npos) << log;
    EXPECT_LT(first, startTLS) << log;
    EXPECT_NE(log.find("send data: QEL_0_00003 CAPABILITY", startTLS), std::string::npos) << log;
    EXPECT_NE(log.find("connection ended (0)"), std::string::npos) << log;
    EXPECT_NE(dovecot.log().find("TLS"), std::string::npos) << dovecot.log();
}

TEST_F(IMAPSessionInterop, ServerWithoutTLSIsRefusedWhenTLSIsRequired)
{
    Dovecot dovecot(dir, cert, "ssl = no\n");
    ASSERT_TRUE(dovecot.waitReady());
    IMAPProxyRun proxy(dir, ca, dovecot.imapPort(), "require");
    ASSERT_TRUE(proxy.host->waitServing());
    const std::string banner = Banner(proxy.port);
    EXPECT_EQ(banner.rfind(kNoService, 0), 0u) << banner;
    proxy.host->stop();
    EXPECT_NE(proxy.host->output().find("-12593"), std::string::npos) << proxy.host->output();
}

} // namespace

namespace {

TEST_F(IMAPSessionInterop, ClientThatMustUseTLSCannotLogInInClear)
{
    Dovecot dovecot(dir, cert);
    ASSERT_TRUE(dovecot.waitReady());
    IMAPProxyRun proxy(dir, ca, dovecot.imapPort(), "require", &cert);
    ASSERT_TRUE(proxy.host->waitServing());
    const std::string output = Banner(proxy.port, "a1 LOGIN bob s3cret-Pa55");
    EXPECT_NE(output.find("\na1 BAD Must issue a STARTTLS command first\n"), std::string::npos)
        << output << proxy.host->output();
    proxy.host->stop();
    EXPECT_EQ(dovecot.log().find("Login:"), std::string::npos) << dovecot.log();
    EXPECT_EQ(dovecot.log().find("user=<bob>"), std::string::npos) << dovecot.log();
    EXPECT_NE(dovecot.log().find("no auth attempts"), std::string::npos) << dovecot.log();
}

} // namespace
