// Start TLS toward the client (side 2) through qelhost's handler on a
// connection accepted from real clients: openssl s_client and Python's ssl
// complete the handshake with the test CA, then bytes go both ways through
// TLS; a client that speaks only TLS 1.1 is refused.
#include <gtest/gtest.h>

#include "qelhost/event_handler.h"
#include "support/handler_fixture.h"
#include "support/proxy_events.h"
#include "support/python_peers.h"
#include "support/tls_fixture.h"

namespace {

using namespace qelhosttest;
using qelhost::HandleProxyEvent;

class TLSWithClientInterop : public TlsPeersTest {
protected:
    void SetUp() override
    {
        TlsPeersTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        listener = ListenOn(0, &port);
        ASSERT_TRUE(listener.valid());
    }

    // The connection qelhost runs for the client that connects next.
    std::unique_ptr<qelhost::Connection> AcceptFrom(const qelkit::PeerProcess& client)
    {
        UniqueFd accepted = AcceptWithin(listener.get(), 10000ms);
        EXPECT_TRUE(accepted.valid()) << client.output();
        return MakeConnection(std::move(accepted), {.tls = &tls});
    }

    QELError StartTLS(qelhost::Connection& connection)
    {
        QELProxyEvent start = StartTLSEvent(kQELProxyDirection_ToClient);
        return HandleProxyEvent(&start, &connection);
    }

    std::string Port() const { return std::to_string(port); }

    int port = 0;
    UniqueFd listener;
};

TEST_F(TLSWithClientInterop, OpensslClientCompletesTheHandshakeThenBytesGoBothWays)
{
    qelkit::PeerProcess client({"openssl", "s_client", "-connect", "127.0.0.1:" + Port(), "-CAfile",
                                files.ca.certificate(), "-verify_return_error", "-servername",
                                "localhost", "-quiet"},
                               files.dir.File("s_client.out"));
    auto connection = AcceptFrom(client);
    LogCapture log;
    ASSERT_EQ(StartTLS(*connection), 0) << log.text() << client.output();
    EXPECT_NE(log.text().find("TLS with the client is up: TLSv1."), std::string::npos) << log.text();

    ASSERT_EQ(WriteText(*connection, kQELProxyDirection_ToClient, "220 proxy ready\r\n"), 0);
    EXPECT_TRUE(client.waitForOutput("220 proxy ready"));
    ASSERT_TRUE(client.sendInput("EHLO client.example.org\n"));
    EXPECT_EQ(ReadText(*connection, kQELProxyDirection_FromClient, "\n"),
              "EHLO client.example.org\n");
}

TEST_F(TLSWithClientInterop, PythonClientCompletesTheHandshakeThenBytesGoBothWays)
{
    qelkit::PeerProcess client({qeltest::kPython, WriteTlsClientsScript(files.dir), Port(),
                                files.ca.certificate(), "1"},
                               files.dir.File("client.out"));
    auto connection = AcceptFrom(client);
    LogCapture log;
    ASSERT_EQ(StartTLS(*connection), 0) << log.text() << client.output();
    ASSERT_EQ(WriteText(*connection, kQELProxyDirection_ToClient, "+OK ready\r\n"), 0)
        << log.text() << client.output();
    EXPECT_TRUE(client.waitForOutput("received +OK ready"));
    EXPECT_EQ(ReadText(*connection, kQELProxyDirection_FromClient, "\n"), "echo +OK ready\r\n");
    connection.reset(); // the end of the connection: close_notify, then close
    EXPECT_EQ(client.waitExit(10000ms), 0) << client.output();
    EXPECT_NE(client.output().find("closed with close_notify"), std::string::npos)
        << client.output();
}

TEST_F(TLSWithClientInterop, ClientLimitedToTLS11IsRefused)
{
    qelkit::PeerProcess client({"openssl", "s_client", "-connect", "127.0.0.1:" + Port(),
                                "-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0", "-quiet"},
                               files.dir.File("s_client.out"));
    auto connection = AcceptFrom(client);
    LogCapture log;
    EXPECT_EQ(StartTLS(*connection), kQELError_StartTLSFailed) << client.output();
    EXPECT_NE(log.text().find("TLS with the client failed: error:"), std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("unsupported protocol"), std::string::npos) << log.text();
    // The side is given up: nothing goes to the client in clear.
    EXPECT_EQ(WriteText(*connection, kQELProxyDirection_ToClient, "454 TLS not available\r\n"),
              kQELError_WriteFailed);
}

} // namespace
