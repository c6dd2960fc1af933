// The start-TLS answer against peers that do not speak TLS: a silent server
// is given up at io-timeout, and a server that answers in clear fails the
// handshake and leaves a side on which nothing more is sent.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "qelhost/event_handler.h"
#include "support/handler_fixture.h"
#include "support/proxy_events.h"
#include "support/tls_fixture.h"

namespace {

using namespace qelhosttest;
using qelhost::HandleProxyEvent;
using Clock = std::chrono::steady_clock;

// tls-server require with the system's trust store: no files needed.
qelhost::ListenerTls SystemStoreTls()
{
    std::vector<std::string> errors;
    qelhost::ListenerTls tls = MakeTls({}, errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    return tls;
}

TEST(StartTLSEvent, SilentServerIsGivenUpAtTheIoTimeout)
{
    const qelhost::ListenerTls tls = SystemStoreTls();
    LoopbackConnection loop({.ioTimeout = 300ms, .tls = &tls});
    LogCapture log;
    QELProxyEvent start = StartTLSEvent(kQELProxyDirection_ToServer);
    const auto begun = Clock::now();
    EXPECT_EQ(HandleProxyEvent(&start, loop.connection.get()), kQELError_StartTLSFailed);
    const auto took = Clock::now() - begun;
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 2000ms);
    EXPECT_NE(log.text().find("TLS with the server failed: no answer within io-timeout (300 ms)"),
              std::string::npos)
        << log.text();
}

TEST(StartTLSEvent, ServerAnsweringInClearFailsAndTheSideSendsNothingMore)
{
    const qelhost::ListenerTls tls = SystemStoreTls();
    LoopbackConnection loop({.tls = &tls});
    ASSERT_TRUE(SendAll(loop.server.get(), "220 mail.example.org ESMTP ready\r\n"));
    LogCapture log;
    QELProxyEvent start = StartTLSEvent(kQELProxyDirection_ToServer);
    EXPECT_EQ(HandleProxyEvent(&start, loop.connection.get()), kQELError_StartTLSFailed);
    EXPECT_NE(log.text().find("TLS with the server failed: error:"), std::string::npos)
        << log.text();
    EXPECT_FALSE(loop.connection->serverVerified());

    EXPECT_EQ(WriteText(*loop.connection, kQELProxyDirection_ToServer, "QUIT\r\n"),
              kQELError_WriteFailed);
    u8 bytes[16];
    QELProxyEvent read = ReadEvent(kQELProxyDirection_FromServer, bytes, sizeof bytes);
    EXPECT_EQ(HandleProxyEvent(&read, loop.connection.get()), kQELError_ReadFailed);
    loop.connection->closeSides();
    // The server saw a ClientHello and then the close, never the QUIT.
    const std::string seen = ReceiveUntil(loop.server.get(), "QUIT", 2000ms);
    EXPECT_EQ(seen.find("QUIT"), std::string::npos);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], '\x16'); // a TLS handshake record
}

} // namespace
