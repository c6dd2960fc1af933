// The library and an SDK context for the whole test program; log capture;
// loopback connections.
#include "support/handler_fixture.h"

#include <gtest/gtest.h>

#include <csignal>

#include "QELproxy.h"
#include "qelhost/event_handler.h"
#include "qelhost/host_log.h"
#include "support/proxy_events.h"

namespace qelhosttest {
namespace {

QELContext* sSdk = nullptr;

class LibraryEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // OpenSSL writes to sockets with write(): a peer that left must not
        // end the test.
        std::signal(SIGPIPE, SIG_IGN);
        qelhost::SetHostLogSink([](std::string_view) {});
        QELProxyLibSetLoggingEventHandler(&qelhost::LibraryLogHandler, nullptr);
        ASSERT_EQ(QELProxyLibInit(), 0);
        ASSERT_EQ(QELNewContext(kQELAPIVersion, &sSdk), 0);
    }
    void TearDown() override
    {
        QELFreeContext(sSdk);
        QELProxyLibCleanup();
        QELProxyLibSetLoggingEventHandler(nullptr, nullptr);
        qelhost::SetHostLogSink(nullptr);
    }
};

[[maybe_unused]] ::testing::Environment* const sEnvironment =
    ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

} // namespace

LogCapture::LogCapture() : level_(qelhost::HostLogLevel())
{
    qelhost::SetHostLogLevel(4);
    qelhost::SetHostLogSink([this](std::string_view line) {
        std::lock_guard lock(mutex_);
        text_.append(line);
    });
}

LogCapture::~LogCapture()
{
    qelhost::SetHostLogSink([](std::string_view) {});
    qelhost::SetHostLogLevel(level_);
}

std::string LogCapture::text() const
{
    std::lock_guard lock(mutex_);
    return text_;
}

std::unique_ptr<qelhost::Connection> MakeConnection(UniqueFd client,
                                                    const ConnectionOptions& options)
{
    qelhost::ConnectionSettings settings;
    settings.serviceName = "Test";
    settings.ioTimeout = options.ioTimeout;
    settings.cookie = options.cookie;
    settings.tls = options.tls;
    settings.gateway = options.gateway;
    settings.cacheAccount = options.cacheAccount;
    settings.passphrase = options.passphrase;
    settings.im = options.im;
    settings.peers = options.peers;
    settings.stored = options.stored;
    settings.keys = options.keys;
    settings.incoming = options.incoming;
    return std::make_unique<qelhost::Connection>(7, settings, std::move(client));
}

LoopbackConnection::LoopbackConnection(const ConnectionOptions& options)
{
    SocketPair clientPair = ConnectedPair();
    connection = MakeConnection(std::move(clientPair.near), options);
    client = std::move(clientPair.far);
    if (options.serverReachable) {
        SocketPair serverPair = ConnectedPair();
        connection->setServer(std::move(serverPair.near));
        server = std::move(serverPair.far);
    }
}

QELError WriteText(qelhost::Connection& connection, u8 direction, std::string_view text)
{
    std::string bytes(text);
    std::vector<QELProxyWriteBuffer> buffers{
        {reinterpret_cast<u8*>(bytes.data()), static_cast<u32>(bytes.size())}};
    QELProxyEvent event = WriteEvent(direction, buffers);
    return qelhost::HandleProxyEvent(&event, &connection);
}

std::string ReadText(qelhost::Connection& connection, u8 direction, std::string_view marker,
                     u32 capacity, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string text;
    std::vector<u8> buffer(capacity);
    while (text.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        QELProxyEvent event = ReadEvent(direction, buffer.data(), capacity);
        if (qelhost::HandleProxyEvent(&event, &connection) != 0 || event.data.read.count == 0 ||
            event.data.read.count > capacity)
            break;
        text.append(reinterpret_cast<const char*>(buffer.data()), event.data.read.count);
    }
    return text;
}

QELContext* TestSdkContext()
{
    return sSdk;
}

} // namespace qelhosttest
