// qelhost's answers to the direct-connection events, with records built as
// the library raises them: the listener a client's proposal gets, the peer
// joined to the client through it, the proposals that keep the client's own
// port, cancels, io-timeout, max-connections, and the rendezvous port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "qelhost/event_handler.h"
#include "qelhost/peer_connections.h"
#include "support/handler_fixture.h"

namespace {

using namespace qelhosttest;
using qelhost::HandleProxyEvent;
using qelhost::ProposalCookie;

constexpr u32 kLoopback = 0x7F000001;

// Not an OSCAR stream: the proxy passes it on and qelhost relays the rest.
constexpr std::string_view kFromPeer = "GET /line\n";
constexpr std::string_view kFromClient = "PONG\n";

QELProxyEvent DirectConnectEvent(QELProxyEventType type, u8 direction, u32 address, u16 port,
                                 u8 cookieByte)
{
    QELProxyEvent event{};
    event.type = type;
    event.data.imDirectConnect.direction = static_cast<QELProxyDirection>(direction);
    event.data.imDirectConnect.address = address;
    event.data.imDirectConnect.port = port;
    std::memset(event.data.imDirectConnect.cookie, cookieByte, 8);
    return event;
}

// Whether connections to 127.0.0.1:port are refused within `limit`.
bool RefusedWithin(int port, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!ConnectTo(port).valid())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

template <typename Condition> bool Within(std::chrono::milliseconds limit, Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The service behind a Test connection of the OSCAR row: its peer
// connections, a small budget and a short io-timeout.
class PeerListeners : public ::testing::Test {
protected:
    explicit PeerListeners(u32 maxConnections = 4, std::chrono::milliseconds ioTimeout = 3000ms)
        : slots_(maxConnections), peers_(slots_, {TestSdkContext(), 2}, Settings(ioTimeout))
    {
        ConnectionOptions options;
        options.peers = &peers_;
        connection_ = MakeConnection(UniqueFd(), options);
    }

    static qelhost::ConnectionSettings Settings(std::chrono::milliseconds ioTimeout)
    {
        qelhost::ConnectionSettings settings;
        settings.serviceName = "OSCARDC";
        settings.ioTimeout = ioTimeout;
        return settings;
    }

    // Raises 0x208 direction 1 for a client at 127.0.0.1:clientPort: the
    // port answered, in host order.
    int Propose(u16 clientPort, u8 cookie = 1, u32 address = kLoopback)
    {
        QELProxyEvent event = DirectConnectEvent(kQELProxyEvent_IMDirectConnectPort, 1, address,
                                                 clientPort, cookie);
        EXPECT_EQ(HandleProxyEvent(&event, connection_.get()), 0);
        return ntohs(event.data.imDirectConnect.port);
    }

    QELError Raise(QELProxyEventType type, u8 direction, u8 cookie)
    {
        QELProxyEvent event = DirectConnectEvent(type, direction, 0, 0, cookie);
        return HandleProxyEvent(&event, connection_.get());
    }

    LogCapture log_;
    qelhost::ConnectionSlots slots_;
    qelhost::PeerConnections peers_;
    std::unique_ptr<qelhost::Connection> connection_;
};

TEST_F(PeerListeners, TheFirstPeerIsJoinedToTheClientThroughTheProxy)
{
    int clientPort = 0;
    UniqueFd client = ListenOn(0, &clientPort);
    const int port = Propose(static_cast<u16>(clientPort));
    ASSERT_NE(port, 0);
    ASSERT_NE(port, clientPort);

    UniqueFd peer = ConnectTo(port);
    ASSERT_TRUE(peer.valid());
    UniqueFd joined = AcceptWithin(client.get(), 5000ms);
    ASSERT_TRUE(joined.valid()) << log_.text();
    ASSERT_TRUE(SendAll(peer.get(), kFromPeer));
    EXPECT_EQ(ReceiveUntil(joined.get(), kFromPeer, 5000ms), kFromPeer);
    ASSERT_TRUE(SendAll(joined.get(), kFromClient));
    EXPECT_EQ(ReceiveUntil(peer.get(), kFromClient, 5000ms), kFromClient);
    EXPECT_EQ(peers_.liveCount(), 1u);
    EXPECT_EQ(slots_.open(), 1u) << "a joined connection holds a max-connections slot";

    // One connection per proposal: the listener closed when it came.
    EXPECT_TRUE(RefusedWithin(port, 2000ms));
    peer.reset();
    EXPECT_TRUE(ClosedWithin(joined.get(), 5000ms));
    EXPECT_TRUE(Within(5000ms, [&] { return peers_.liveCount() == 0 && slots_.open() == 0; }));
    EXPECT_NE(log_.text().find("OSCARDC #1"), std::string::npos) << log_.text();
}

TEST_F(PeerListeners, WithoutAListenerTheProposalKeepsTheClientsPort)
{
    struct Case {
        const char* name;
        u32 address;
        bool peers;
        const char* reason;
    } const cases[] = {
        {"unbindable address", 0xC0000201 /* 192.0.2.1 */, true, "cannot listen on 192.0.2.1"},
        {"no address", 0, true, "the proposal names no address"},
        {"no peer listeners", kLoopback, false, "no peer listeners"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionOptions options;
        options.peers = c.peers ? &peers_ : nullptr;
        const auto connection = MakeConnection(UniqueFd(), options);
        QELProxyEvent event =
            DirectConnectEvent(kQELProxyEvent_IMDirectConnectPort, 1, c.address, 0x1234, 1);
        EXPECT_EQ(HandleProxyEvent(&event, connection.get()), 0);
        EXPECT_EQ(event.data.imDirectConnect.port, htons(0x1234)) << "network order";
        const std::string text = log_.text();
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_NE(text.find("that connection will not pass the proxy"), std::string::npos);
    }
    EXPECT_EQ(peers_.liveCount(), 0u);
}

TEST_F(PeerListeners, CancelClosesOnlyItsOwnUnusedListener)
{
    int clientPort = 0;
    UniqueFd client = ListenOn(0, &clientPort);
    const int cancelled = Propose(static_cast<u16>(clientPort), 1);
    const int kept = Propose(static_cast<u16>(clientPort), 2);
    ASSERT_NE(cancelled, 0);
    ASSERT_NE(kept, 0);

    EXPECT_EQ(Raise(kQELProxyEvent_IMDirectConnectCancel, 3, 1), 0);
    EXPECT_EQ(Raise(kQELProxyEvent_IMDirectConnectCancel, 1, 9), 0) << "no listener: nothing";
    EXPECT_TRUE(RefusedWithin(cancelled, 2000ms));
    UniqueFd peer = ConnectTo(kept);
    ASSERT_TRUE(peer.valid());
    EXPECT_TRUE(AcceptWithin(client.get(), 5000ms).valid());
    // The cancelled listener's thread logs after it has closed its socket.
    EXPECT_TRUE(Within(3000ms, [&] {
        return log_.text().find("the proposal was cancelled") != std::string::npos;
    })) << log_.text();
}

TEST_F(PeerListeners, AProposalOfTheSameCookieReplacesTheUnusedListener)
{
    const int first = Propose(4000, 5);
    const int second = Propose(4000, 5);
    ASSERT_NE(second, 0);
    EXPECT_TRUE(RefusedWithin(first, 2000ms));
    EXPECT_TRUE(ConnectTo(second).valid());
}

TEST_F(PeerListeners, TheOtherDirectConnectionEventsAreAnsweredZero)
{
    EXPECT_EQ(Raise(kQELProxyEvent_IMDirectConnectPort, 3, 1), 0);
    EXPECT_EQ(Raise(kQELProxyEvent_IMDirectConnectAccept, 1, 1), 0);
    EXPECT_EQ(Raise(kQELProxyEvent_IMDirectConnectAccept, 3, 1), 0);
    EXPECT_EQ(Raise(kQELProxyEvent_IMDirectConnectPacket, 0, 1), 0);
    const std::string text = log_.text();
    EXPECT_NE(text.find("the peer proposes a direct connection"), std::string::npos) << text;
    EXPECT_NE(text.find("the client accepted a direct connection"), std::string::npos);
    EXPECT_NE(text.find("the peer accepted a direct connection"), std::string::npos);
    EXPECT_EQ(peers_.liveCount(), 0u);
}

class PeerListenersShortTimeout : public PeerListeners {
protected:
    PeerListenersShortTimeout() : PeerListeners(4, 300ms) {}
};

TEST_F(PeerListenersShortTimeout, AListenerWithoutAConnectionClosesAfterIoTimeout)
{
    const int port = Propose(4000);
    ASSERT_NE(port, 0);
    EXPECT_TRUE(Within(3000ms, [&] {
        return log_.text().find("no connection came within io-timeout") != std::string::npos;
    })) << log_.text();
    EXPECT_FALSE(ConnectTo(port).valid());
}

class PeerListenersFull : public PeerListeners {
protected:
    PeerListenersFull() : PeerListeners(1) {}
};

TEST_F(PeerListenersFull, APeerBeyondMaxConnectionsIsClosed)
{
    int clientPort = 0;
    UniqueFd client = ListenOn(0, &clientPort);
    ASSERT_TRUE(slots_.take()); // a connection of a listener holds the only slot
    UniqueFd peer = ConnectTo(Propose(static_cast<u16>(clientPort)));
    ASSERT_TRUE(peer.valid());
    EXPECT_TRUE(ClosedWithin(peer.get(), 5000ms));
    EXPECT_FALSE(AcceptWithin(client.get(), 200ms).valid());
    EXPECT_TRUE(Within(3000ms, [&] {
        return log_.text().find("(max-connections)") != std::string::npos;
    })) << log_.text();
    slots_.release();
}

TEST_F(PeerListeners, TheRendezvousPortJoinsTheLastReportedPeer)
{
    const int port = FreePort();
    std::string error;
    ASSERT_TRUE(peers_.listenRendezvous(static_cast<u16>(port), error)) << error;

    auto report = [&](u32 address, int reported) {
        QELProxyEvent event{};
        event.type = kQELProxyEvent_IMRendezvous;
        event.data.imRendezvous.peerAddress = address;
        event.data.imRendezvous.peerPort = static_cast<u16>(reported);
        event.data.imRendezvous.clientAddress = kLoopback;
        event.data.imRendezvous.clientPort = 4000;
        EXPECT_EQ(HandleProxyEvent(&event, connection_.get()), 0);
    };
    // A report without the peer's address (the client's own proposal came
    // first): closed.
    report(0, 0);
    UniqueFd early = ConnectTo(port);
    ASSERT_TRUE(early.valid());
    EXPECT_TRUE(ClosedWithin(early.get(), 5000ms));
    EXPECT_TRUE(Within(3000ms, [&] {
        return log_.text().find("no rendezvous address was reported") != std::string::npos;
    })) << log_.text();

    int stalePort = 0;
    int peerPort = 0;
    UniqueFd stale = ListenOn(0, &stalePort);
    UniqueFd remote = ListenOn(0, &peerPort);
    report(kLoopback, stalePort);
    report(kLoopback, peerPort);
    UniqueFd client = ConnectTo(port);
    ASSERT_TRUE(client.valid());
    UniqueFd joined = AcceptWithin(remote.get(), 5000ms);
    ASSERT_TRUE(joined.valid()) << log_.text();
    ASSERT_TRUE(SendAll(joined.get(), kFromPeer));
    EXPECT_EQ(ReceiveUntil(client.get(), kFromPeer, 5000ms), kFromPeer);
    ASSERT_TRUE(SendAll(client.get(), kFromClient));
    EXPECT_EQ(ReceiveUntil(joined.get(), kFromClient, 5000ms), kFromClient);
    EXPECT_FALSE(AcceptWithin(stale.get(), 100ms).valid());

    // Stopping closes the port and ends the joined connection.
    peers_.stopAndJoin();
    EXPECT_TRUE(ClosedWithin(joined.get(), 5000ms));
    EXPECT_FALSE(ConnectTo(port).valid());
}

// Connection threads open and cancel listeners while peers connect to
// others (also under ./dev tsan).
TEST(PeerListenerThreads, ListenersOpenAndCloseWhileOthersAccept)
{
    LogCapture log;
    qelhost::ConnectionSlots slots(64);
    qelhost::PeerConnections peers(slots, {TestSdkContext(), 2}, [] {
        qelhost::ConnectionSettings settings;
        settings.serviceName = "OSCARDC";
        settings.ioTimeout = 3000ms;
        return settings;
    }());
    int clientPort = 0;
    UniqueFd client = ListenOn(0, &clientPort);
    std::atomic<int> joinedPeers{0};
    std::vector<std::thread> threads;
    for (u8 t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            ConnectionOptions options;
            options.peers = &peers;
            const auto connection = MakeConnection(UniqueFd(), options);
            for (u8 round = 0; round < 6; ++round) {
                const u8 cookie = static_cast<u8>(t * 16 + round);
                QELProxyEvent event = DirectConnectEvent(kQELProxyEvent_IMDirectConnectPort, 1,
                                                         kLoopback, static_cast<u16>(clientPort),
                                                         cookie);
                HandleProxyEvent(&event, connection.get());
                const int port = ntohs(event.data.imDirectConnect.port);
                if (round % 2 == 0) {
                    QELProxyEvent cancel =
                        DirectConnectEvent(kQELProxyEvent_IMDirectConnectCancel, 1, 0, 0, cookie);
                    HandleProxyEvent(&cancel, connection.get());
                    continue;
                }
                UniqueFd peer = ConnectTo(port);
                if (peer.valid() && SendAll(peer.get(), kFromPeer))
                    joinedPeers.fetch_add(1);
            }
        });
    }
    std::vector<UniqueFd> accepted;
    while (accepted.size() < 12) {
        UniqueFd joined = AcceptWithin(client.get(), 5000ms);
        if (!joined.valid())
            break;
        accepted.push_back(std::move(joined));
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(joinedPeers.load(), 12);
    EXPECT_EQ(accepted.size(), 12u) << log.text();
    for (const UniqueFd& joined : accepted)
        EXPECT_EQ(ReceiveUntil(joined.get(), kFromPeer, 5000ms), kFromPeer);
    peers.stopAndJoin();
    EXPECT_EQ(slots.open(), 0u);
}

} // namespace
