// Connection threads share their listener's TLS contexts, as qelhost runs
// them: several handshakes, writes and reads at once toward a threaded
// Python server and from concurrent Python clients. Run under ./dev tsan
// too.
#include <gtest/gtest.h>

#include <thread>

#include "qelhost/event_handler.h"
#include "support/handler_fixture.h"
#include "support/proxy_events.h"
#include "support/python_peers.h"
#include "support/tls_fixture.h"

namespace {

using namespace qelhosttest;
using qelhost::HandleProxyEvent;

constexpr int kThreads = 4;

class TLSThreadsInterop : public TlsPeersTest {
protected:
    // What one connection thread does once its socket is connected.
    static std::string Exchange(qelhost::Connection& connection, u8 side, int n)
    {
        QELProxyEvent start = StartTLSEvent(side);
        if (HandleProxyEvent(&start, &connection) != 0)
            return "no TLS";
        const bool toServer = side == kQELProxyDirection_ToServer;
        const std::string line = "line " + std::to_string(n) + "\n";
        if (WriteText(connection, toServer ? kQELProxyDirection_ToServer
                                           : kQELProxyDirection_ToClient,
                      line) != 0)
            return "no write";
        return ReadText(connection,
                        toServer ? kQELProxyDirection_FromServer : kQELProxyDirection_FromClient,
                        "\n");
    }
};

TEST_F(TLSThreadsInterop, ConnectionsTowardServersShareTheClientContext)
{
    const int port = qelkit::FreePort();
    qelkit::PeerProcess server({qeltest::kPython, WriteTlsServerScript(files.dir),
                                std::to_string(port), files.server.cert, files.server.key, "echo"},
                               files.dir.File("server.out"));
    ASSERT_TRUE(server.waitForOutput("LISTENING"));
    std::vector<std::string> echoed(kThreads);
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n)
        threads.emplace_back([&, n] {
            LoopbackConnection loop({.serverReachable = false, .tls = &tls});
            loop.connection->setServer(ConnectTo(port));
            echoed[n] = Exchange(*loop.connection, kQELProxyDirection_ToServer, n);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int n = 0; n < kThreads; ++n)
        EXPECT_EQ(echoed[n], "echo line " + std::to_string(n) + "\n") << server.output();
}

TEST_F(TLSThreadsInterop, ConnectionsFromClientsShareTheServerContext)
{
    int port = 0;
    UniqueFd listener = ListenOn(0, &port);
    qelkit::PeerProcess clients({qeltest::kPython, WriteTlsClientsScript(files.dir),
                                 std::to_string(port), files.ca.certificate(),
                                 std::to_string(kThreads)},
                                files.dir.File("clients.out"));
    std::vector<std::unique_ptr<qelhost::Connection>> connections;
    for (int n = 0; n < kThreads; ++n) {
        connections.push_back(
            MakeConnection(AcceptWithin(listener.get(), 10000ms), {.tls = &tls}));
        ASSERT_NE(connections.back()->channel(qelhost::Side::Client)->fd(), -1)
            << clients.output();
    }
    std::vector<std::string> echoed(kThreads);
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n)
        threads.emplace_back([&, n] {
            echoed[n] = Exchange(*connections[n], kQELProxyDirection_ToClient, n);
            connections[n].reset();
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int n = 0; n < kThreads; ++n)
        EXPECT_EQ(echoed[n], "echo line " + std::to_string(n) + "\n") << clients.output();
    EXPECT_EQ(clients.waitExit(10000ms), 0) << clients.output();
}

} // namespace
