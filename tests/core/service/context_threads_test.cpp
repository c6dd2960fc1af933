// Connections on many threads at once, while another thread changes the
// tuning options and runs further initialisations and cleanups.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "QELproxy.h"
#include "core/service/tuning_options.h"
#include "core/fake_services.h"
#include "harness/test_host.h"

namespace {

constexpr int kConnectionThreads = 16;
constexpr int kConnectionsPerThread = 40;

// Reads the text options the way the IMAP proxies do, then relays.
QELError ReadOptionsAndRelay(QELProxyContext* context)
{
    size_t seen = 0;
    for (int i = 0; i < 20; ++i) {
        if (QELProxyOptionText query = QELProxyGetEsotericText(kQELProxyOption_HeaderQuery))
            seen += query->size();
        if (QELProxyOptionText ignore =
                QELProxyGetEsotericText(kQELProxyOption_IMAPFolderIgnore))
            seen += ignore->size();
        seen += static_cast<size_t>(QELProxyGetEsotericOption(kQELProxyOption_UidClump));
    }
    return seen == static_cast<size_t>(-1) ? kQELError_Unknown : fake::Relay(context);
}

using ContextThreadsTest = FakeServicesTest;

TEST_F(ContextThreadsTest, ConnectionsRunWhileOptionsAndInitCountChange)
{
    ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr);
    fake::SetFilterBody(ReadOptionsAndRelay);
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};

    std::thread changer([&] {
        for (int i = 0; !done.load(); ++i) {
            const std::string options = "header-query='X-Round-" + std::to_string(i) +
                                        "'; imap-folder-ignore='Junk" + std::to_string(i) +
                                        "'; uid-clump=" + std::to_string(i % 100) + ";";
            if (QELProxyLibSetEsotericOptions(options.c_str()) != kQELError_NoErr)
                ++failures;
            // A second count: never the last cleanup while connections run.
            if (QELProxyLibInit() != kQELError_NoErr || QELProxyLibCleanup() != kQELError_NoErr)
                ++failures;
        }
    });

    const u16 services[] = {kQELProxyService_SMTP, kQELProxyService_POP3,
                            kQELProxyService_IMAP4, kQELProxyService_OSCAR};
    std::vector<std::thread> connections;
    for (int t = 0; t < kConnectionThreads; ++t) {
        connections.emplace_back([&, t] {
            for (int n = 0; n < kConnectionsPerThread; ++n) {
                qeltest::TestHost host;
                const std::string line = "thread " + std::to_string(t) + " connection " +
                                         std::to_string(n) + "\r\n";
                host.ClientSends(line);
                host.SetReadChunk(7);
                qeltest::HostedContext proxy(host, services[(t + n) % 4]);
                if (proxy.created() != kQELError_NoErr || proxy.Run() != kQELError_NoErr ||
                    host.ServerReceived() != line ||
                    host.Count(kQELProxyEvent_EndStream) != 1)
                    ++failures;
            }
        });
    }
    for (std::thread& connection : connections)
        connection.join();
    done = true;
    changer.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(QELProxyLibCleanup(), kQELError_NoErr);
    EXPECT_EQ(QELProxyLibCleanup(), kQELError_NotInitialized);
}

} // namespace
