// The library and an SDK context for the whole test program; log capture;
// loopback connections.
#include "support/handler_fixture.h"

#include <gtest/gtest.h>

#include "QELproxy.h"
#include "qelhost/host_log.h"

namespace qelhosttest {
namespace {

QELContext* sSdk = nullptr;

class LibraryEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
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

LoopbackConnection::LoopbackConnection(const ConnectionOptions& options)
{
    SocketPair clientPair = ConnectedPair();
    qelhost::ConnectionSettings settings;
    settings.serviceName = "Test";
    settings.ioTimeout = options.ioTimeout;
    settings.cookie = options.cookie;
    connection = std::make_unique<qelhost::Connection>(7, settings, std::move(clientPair.near));
    client = std::move(clientPair.far);
    if (options.serverReachable) {
        SocketPair serverPair = ConnectedPair();
        connection->setServer(std::move(serverPair.near));
        server = std::move(serverPair.far);
    }
}

QELContext* TestSdkContext()
{
    return sSdk;
}

} // namespace qelhosttest
