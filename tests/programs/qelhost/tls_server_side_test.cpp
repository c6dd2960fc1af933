// Start TLS toward the server (side 4) through qelhost's handler against a
// real openssl s_server: success with the server's name or address, then
// bytes both ways through TLS and the gateway claim confirmed; a table of
// failures, each -12576 with OpenSSL's reason and the verification result in
// the log; and select over bytes held inside OpenSSL (a Python ssl server).
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "qelhost/event_handler.h"
#include "support/handler_fixture.h"
#include "support/proxy_events.h"
#include "support/python_peers.h"
#include "support/tls_fixture.h"

namespace {

using namespace qelhosttest;
using qelhost::HandleProxyEvent;
using qelhost::Side;

class TLSWithServerInterop : public TlsPeersTest {
protected:
    // openssl s_server with `cert` on a free port, ready.
    std::unique_ptr<qelkit::PeerProcess> StartServer(const qelkit::CertFiles& cert,
                                                     const std::vector<std::string>& extra = {})
    {
        port = qelkit::FreePort();
        std::vector<std::string> argv{"openssl", "s_server", "-accept",
                                      "127.0.0.1:" + std::to_string(port), "-cert", cert.cert,
                                      "-key", cert.key};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto server = std::make_unique<qelkit::PeerProcess>(argv, files.dir.File("s_server.out"));
        // A probe connection would count as its client: wait for its line.
        EXPECT_TRUE(server->waitForOutput("ACCEPT"));
        return server;
    }

    qelhost::ListenerTls Tls(const std::string& ca, const std::string& name = "localhost")
    {
        std::vector<std::string> errors;
        qelhost::ListenerTls tls = MakeTls({ca, name}, errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        return tls;
    }

    // A gateway listener's connection whose server side is connected to `port`.
    std::unique_ptr<LoopbackConnection> Connect(const qelhost::ListenerTls& tls)
    {
        auto loop = std::make_unique<LoopbackConnection>(
            ConnectionOptions{.serverReachable = false, .tls = &tls, .gateway = true});
        loop->connection->setServer(ConnectTo(port));
        return loop;
    }

    QELError StartTLS(qelhost::Connection& connection)
    {
        QELProxyEvent start = StartTLSEvent(kQELProxyDirection_ToServer);
        return HandleProxyEvent(&start, &connection);
    }

    u8 GatewayByteLeft(qelhost::Connection& connection)
    {
        QELProxyEvent connected = ServerConnectedEvent(1);
        EXPECT_EQ(HandleProxyEvent(&connected, &connection), 0);
        return connected.data.serverConnected.serverIsGateway;
    }

    int port = 0;
};

TEST_F(TLSWithServerInterop, VerifiedServerByNameOrAddressThenBytesGoBothWays)
{
    auto server = StartServer(files.server);
    for (const std::string name : {"localhost", "127.0.0.1"}) {
        const qelhost::ListenerTls tls = Tls(files.ca.certificate(), name);
        auto loop = Connect(tls);
        LogCapture log;
        ASSERT_EQ(StartTLS(*loop->connection), 0) << log.text() << server->output();
        EXPECT_NE(log.text().find("TLS with the server is up: TLSv1."), std::string::npos);
        EXPECT_NE(log.text().find("its certificate for " + name + " is verified"),
                  std::string::npos)
            << log.text();
        EXPECT_EQ(GatewayByteLeft(*loop->connection), 1);

        const std::string command = "EHLO proxy-via-" + name + "\r\n";
        ASSERT_EQ(WriteText(*loop->connection, kQELProxyDirection_ToServer, command), 0);
        EXPECT_TRUE(server->waitForOutput("EHLO proxy-via-" + name));
        ASSERT_TRUE(server->sendInput("250 hello " + name + "\n"));
        EXPECT_EQ(ReadText(*loop->connection, kQELProxyDirection_FromServer, "\n"),
                  "250 hello " + name + "\n");
    }
}

struct FailureCase {
    const char* name;
    qelkit::CertFiles TlsFiles::*certificate;
    std::vector<std::string> serverOptions;
    bool systemStore; // no tls-server-ca: the system's trust store
    const char* reason;
    const char* verification;
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class TLSWithServerFailureInterop : public TLSWithServerInterop,
                                    public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TLSWithServerFailureInterop, FailsWithTheReasonLogged)
{
    const FailureCase& c = GetParam();
    auto server = StartServer(files.*c.certificate, c.serverOptions);
    const qelhost::ListenerTls tls = Tls(c.systemStore ? "" : files.ca.certificate());
    auto loop = Connect(tls);
    LogCapture log;
    EXPECT_EQ(StartTLS(*loop->connection), kQELError_StartTLSFailed) << server->output();
    const std::string text = log.text();
    EXPECT_NE(text.find("TLS with the server failed: error:"), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("certificate verification: ") + c.verification),
              std::string::npos)
        << text;
    EXPECT_EQ(GatewayByteLeft(*loop->connection), 0);
}

const std::vector<std::string> kTLS11Only{"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"};

INSTANTIATE_TEST_SUITE_P(
    Table, TLSWithServerFailureInterop,
    ::testing::Values(
        FailureCase{"CertificateOfAnotherCA", &TlsFiles::otherServer, {}, false,
                    "certificate verify failed", "unable to get local issuer certificate"},
        FailureCase{"CertificateForAnotherName", &TlsFiles::wrongName, {}, false,
                    "certificate verify failed", "hostname mismatch"},
        FailureCase{"TestCANotInTheSystemStore", &TlsFiles::server, {}, true,
                    "certificate verify failed", "unable to get local issuer certificate"},
        FailureCase{"ServerLimitedToTLS11", &TlsFiles::server, kTLS11Only, false,
                    "protocol version", "ok"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(TLSWithServerInterop, SelectCountsBytesHeldInsideOpenSSL)
{
    port = qelkit::FreePort();
    qelkit::PeerProcess server({qeltest::kPython, WriteTlsServerScript(files.dir),
                                std::to_string(port), files.server.cert, files.server.key,
                                "records"},
                               files.dir.File("server.out"));
    ASSERT_TRUE(server.waitForOutput("LISTENING"));
    auto loop = Connect(tls);
    qelhost::Connection& connection = *loop->connection;
    ASSERT_EQ(StartTLS(connection), 0) << server.output();

    auto select = [&](u32 timeout) {
        QELProxyEvent event = SelectEvent(kQELProxyDirection_FromServer, timeout);
        EXPECT_EQ(HandleProxyEvent(&event, &connection), 0);
        return event.data.select.serverReadable;
    };
    auto read = [&](u32 capacity) {
        std::string bytes(capacity, '\0');
        QELProxyEvent event =
            ReadEvent(kQELProxyDirection_FromServer, reinterpret_cast<u8*>(bytes.data()), capacity);
        EXPECT_EQ(HandleProxyEvent(&event, &connection), 0);
        bytes.resize(std::min(event.data.read.count, capacity));
        return bytes;
    };
    // Only the server's session tickets came: nothing for a read.
    EXPECT_EQ(select(300), 0);
    ASSERT_EQ(WriteText(connection, kQELProxyDirection_ToServer, "go\n"), 0);
    EXPECT_EQ(select(5000), 1);
    EXPECT_EQ(read(10), std::string(10, 'A'));
    EXPECT_EQ(select(0), 1); // the rest of the first record, inside OpenSSL
    EXPECT_EQ(read(200), std::string(90, 'A'));
    EXPECT_EQ(select(5000), 1); // the second record, still in the socket: no read-ahead
    EXPECT_EQ(read(10), std::string(10, 'B'));
    char probe;
    EXPECT_EQ(::recv(loop->sideFd(Side::Server), &probe, 1, MSG_PEEK | MSG_DONTWAIT), -1);
    EXPECT_EQ(select(0), 1); // bytes inside OpenSSL and none in the socket
    EXPECT_EQ(read(200), std::string(90, 'B'));
    EXPECT_EQ(select(100), 0);
}

} // namespace
