// The IMAP4b row through the test host: its lifecycle, the filter routine
// until the server side exists, a failing session construction, and the
// debug-console commands.
#include <gmock/gmock.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/journal/journal.h"
#include "core/log_capture.h"
#include "core/service/tuning_options.h"
#include "harness/test_host.h"
#include "imap/cache/imap_cache.h"
#include "imap/session/console_commands.h"
#include "imap/session/imap_context.h"
#include "imap/session/session_seams.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

class IMAPServiceRowTest : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        LogEverything();
        ASSERT_EQ(QELProxyLibSetDebugJournalPath(QEL_TEST_JOURNAL_LIBRARY), kQELError_NoErr);
        ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr);
    }
    void TearDown() override
    {
        QELProxyLibSetEsotericOptions("new-imap=1");
        while (QELProxyLibCleanup() == kQELError_NoErr) {
        }
        QELProxyLibSetDebugJournalPath(nullptr);
        LogCapture::TearDown();
    }
    bool LogStartsWith(const std::string& text) const
    {
        for (const CapturedEntry& entry : entries)
            if (entry.visible.rfind(text, 0) == 0)
                return true;
        return false;
    }
    // Runs console lines over the debug service; what the console printed.
    std::string Console(const std::string& lines)
    {
        qeltest::TestHost host;
        host.ClientSends(lines + "quit\r\n");
        qeltest::HostedContext console(host, kQELProxyService_Debug);
        EXPECT_EQ(console.created(), kQELError_NoErr);
        EXPECT_EQ(console.Run(), kQELError_NoErr);
        return host.ClientReceived();
    }
};

TEST_F(IMAPServiceRowTest, ContextIsCreatedAndFreedAndCannotRunWithoutItsServerSide)
{
    qeltest::TestHost host;
    {
        qeltest::HostedContext context(host, kQELProxyService_IMAP4b);
        ASSERT_EQ(context.created(), kQELError_NoErr);
        EXPECT_EQ(context.get()->service, kQELProxyService_IMAP4b);
        const auto* imap = reinterpret_cast<const QELProxyNewIMAP4Context*>(context.get());
        EXPECT_NE(imap->proxy, nullptr);
        // No server answers: the greeting read fails and the client hears why.
        EXPECT_EQ(context.Run(), kQELError_NotConnected);
        EXPECT_EQ(host.ClientReceived(), "* BYE QEL Tesserand no imap4 service here\r\n");
    }
    EXPECT_TRUE(
        LogStartsWith("IMAP session ended with error QEL Error -11969. at ReadUntilTaggedReply:"));
    // Port 143 is served by this row while new-imap is set.
    qeltest::HostedContext imap4(host, kQELProxyService_IMAP4);
    ASSERT_EQ(imap4.created(), kQELError_NoErr);
    EXPECT_EQ(imap4.get()->service, kQELProxyService_IMAP4b);
}

TEST_F(IMAPServiceRowTest, FailingSessionConstructionFreesTheMailPart)
{
    const QELError codes[] = {kQELError_OutOfMemory, kQELError_NotPermitted};
    for (QELError code : codes) {
        ScopedSeamResult failing(gSessionConstructionResult, code);
        qeltest::TestHost host;
        qeltest::HostedContext context(host, kQELProxyService_IMAP4b);
        // LeakSanitizer fails the run if the windows or the host name stay.
        EXPECT_EQ(context.created(), code);
        EXPECT_EQ(context.get(), nullptr);
    }
}

TEST_F(IMAPServiceRowTest, InitAndCleanupAreCounted)
{
    ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr);
    ASSERT_EQ(QELProxyLibCleanup(), kQELError_NoErr);
    qeltest::TestHost host;
    qeltest::HostedContext context(host, kQELProxyService_IMAP4b);
    EXPECT_EQ(context.created(), kQELError_NoErr);
}

TEST_F(IMAPServiceRowTest, ConsoleCommands)
{
    if (QELDBG_Procs() == nullptr)
        GTEST_FAIL() << "the journal library did not load";
    const std::string help = Console("help\r\n");
    EXPECT_THAT(help, HasSubstr("newimap  - Enables the new IMAP proxy.\r\n"));
    EXPECT_THAT(help, HasSubstr("oldimap  - Enables the old (classic!) IMAP proxy.\r\n"));
    EXPECT_THAT(help, HasSubstr("logimapcache  - Logs the IMAP proxy Cache.\r\n"));

    EXPECT_THAT(Console("oldimap\r\n"),
                HasSubstr("Using old IMAP proxy for new connections. Same as it ever was.\r\n"));
    EXPECT_EQ(QELProxyGetEsotericOption(kQELProxyOption_NewIMAP), 0);
    {
        // Port 143 now goes to the classic proxy's row.
        qeltest::TestHost host;
        qeltest::HostedContext classic(host, kQELProxyService_IMAP4);
        if (classic.created() == kQELError_NoErr)
            EXPECT_EQ(classic.get()->service, kQELProxyService_IMAP4);
        else
            EXPECT_EQ(classic.created(), kQELError_NotAvailable);
    }
    EXPECT_THAT(Console("newimap\r\n"),
                HasSubstr("Using new IMAP proxy for new connections. Good luck!\r\n"));
    EXPECT_EQ(QELProxyGetEsotericOption(kQELProxyOption_NewIMAP), 1);
    qeltest::TestHost host;
    qeltest::HostedContext object(host, kQELProxyService_IMAP4);
    ASSERT_EQ(object.created(), kQELError_NoErr);
    EXPECT_EQ(object.get()->service, kQELProxyService_IMAP4b);

    EXPECT_THAT(Console("logimapcache\r\n"),
                HasSubstr("Logging the IMAP proxy cache to dyndebug.\r\n"));
    // The host dropped the cache.
    ASSERT_EQ(QELProxyIMAPCacheCleanup(nullptr, nullptr), kQELError_NoErr);
    EXPECT_THAT(Console("logimapcache\r\n"),
                HasSubstr("Unable to log the IMAP proxy cache: no global site found.\r\n"));
}

TEST_F(IMAPServiceRowTest, ConsoleHandlersIgnoreOtherNames)
{
    const u32 before = static_cast<u32>(QELProxyGetEsotericOption(kQELProxyOption_NewIMAP));
    EXPECT_EQ(QELProxy::QELDBG_Console_NewIMAP(nullptr, nullptr, "logimapcache", 0, nullptr),
              kQELError_NoErr);
    EXPECT_EQ(QELProxy::QELDBG_Console_NewIMAP(nullptr, nullptr, "oldimapx", 0, nullptr),
              kQELError_NoErr);
    EXPECT_EQ(static_cast<u32>(QELProxyGetEsotericOption(kQELProxyOption_NewIMAP)), before);
}

// The dump holds the cache's root lock, so a cleanup on another thread never
// destroys the site under it (run under the tsan preset and AddressSanitizer).
TEST_F(IMAPServiceRowTest, CacheDumpWhileAnotherThreadMakesAndDropsTheCache)
{
    if (QELDBG_Procs() == nullptr)
        GTEST_FAIL() << "the journal library did not load";
    std::atomic<bool> stop{false};
    std::thread churn([&stop] {
        for (int i = 0; i < 300; ++i) {
            EXPECT_EQ(QELProxyIMAPCacheInit(0x8000000, 0), kQELError_NoErr);
            EXPECT_EQ(QELProxyIMAPCacheCleanup(nullptr, nullptr), kQELError_NoErr);
        }
        stop = true;
    });
    int dumps = 0;
    while (!stop || dumps == 0) {
        EXPECT_EQ(QELProxy::QELDBG_Console_LogIMAPCache(nullptr, nullptr, "logimapcache", 0,
                                                        nullptr),
                  kQELError_NoErr);
        ++dumps;
    }
    churn.join();
}

} // namespace
