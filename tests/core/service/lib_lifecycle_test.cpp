// Counted initialisation and cleanup, the roll-back of a failing service and
// the version record, observed through the exported functions.
#include <gtest/gtest.h>

#include <cstring>

#include "QELproxy.h"
#include "core/service/tuning_options.h"
#include "core/fake_services.h"

namespace {

using Calls = std::vector<std::string>;

const Calls kAllInits = {"mail init", "init SMTP",  "init POP3",  "init IMAP4",
                         "init IMAP4b", "init Debug", "init OSCAR", "init OSCAR"};
const Calls kAllCleanups = {"cleanup SMTP",  "cleanup POP3",  "cleanup IMAP4",
                            "cleanup IMAP4b", "cleanup Debug", "cleanup OSCAR",
                            "cleanup OSCAR", "mail cleanup"};

using LibLifecycleTest = FakeServicesTest;

TEST_F(LibLifecycleTest, CountedInitRunsServicesOnceAndLastCleanupUndoesThem)
{
    ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr);
    ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr);
    // Both OSCAR rows share one init routine, so it runs twice.
    EXPECT_EQ(fake::Calls(), kAllInits);

    fake::ClearCalls();
    EXPECT_EQ(QELProxyLibCleanup(), kQELError_NoErr);
    EXPECT_TRUE(fake::Calls().empty());
    EXPECT_EQ(QELProxyLibCleanup(), kQELError_NoErr);
    EXPECT_EQ(fake::Calls(), kAllCleanups);
    EXPECT_EQ(QELProxyLibCleanup(), kQELError_NotInitialized);
}

TEST_F(LibLifecycleTest, FailingRowRollsBackEarlierRowsInReverseOrder)
{
    struct Case {
        int row;
        Calls expected;
    };
    const Case cases[] = {
        {0, {"mail init", "init SMTP", "mail cleanup"}},
        {2, {"mail init", "init SMTP", "init POP3", "init IMAP4", "cleanup POP3", "cleanup SMTP",
             "mail cleanup"}},
        {6, {"mail init", "init SMTP", "init POP3", "init IMAP4", "init IMAP4b", "init Debug",
             "init OSCAR", "cleanup Debug", "cleanup IMAP4b", "cleanup IMAP4", "cleanup POP3",
             "cleanup SMTP", "mail cleanup"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        fake::ClearCalls();
        fake::FailInitOfRow(c.row, kQELError_LockFailed);
        EXPECT_EQ(QELProxyLibInit(), kQELError_LockFailed);
        EXPECT_EQ(fake::Calls(), c.expected);
        // Nothing is counted: the next cleanup has nothing to match.
        EXPECT_EQ(QELProxyLibCleanup(), kQELError_NotInitialized);
    }

    // A later initialisation starts again from the first row.
    fake::FailInitOfRow(-1, 0);
    fake::ClearCalls();
    ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr);
    EXPECT_EQ(fake::Calls(), kAllInits);
}

TEST_F(LibLifecycleTest, EveryCleanupReleasesTheTextOptions)
{
    // Also a cleanup that matches no initialisation.
    ASSERT_EQ(QELProxyLibSetEsotericOptions("header-query='X-A'; imap-folder-ignore='Junk';"), 0);
    EXPECT_EQ(QELProxyLibCleanup(), kQELError_NotInitialized);
    EXPECT_EQ(QELProxyGetEsotericText(kQELProxyOption_HeaderQuery), nullptr);
    EXPECT_EQ(QELProxyGetEsotericText(kQELProxyOption_IMAPFolderIgnore), nullptr);

    // And one that leaves the count above zero; the numbers stay.
    ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr);
    ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr);
    ASSERT_EQ(QELProxyLibSetEsotericOptions("header-query='X-A'; uid-clump=7;"), 0);
    EXPECT_EQ(QELProxyLibCleanup(), kQELError_NoErr);
    EXPECT_EQ(QELProxyGetEsotericText(kQELProxyOption_HeaderQuery), nullptr);
    EXPECT_EQ(QELProxyGetEsotericOption(kQELProxyOption_UidClump), 7);
}

TEST_F(LibLifecycleTest, FirstInitAppliesTheDefaultOptions)
{
    ASSERT_EQ(QELProxyLibSetEsotericOptions("uid-clump=1; new-imap=0;"), 0);
    ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr);
    EXPECT_EQ(QELProxyGetEsotericOption(kQELProxyOption_UidClump), 50);
    EXPECT_EQ(QELProxyGetEsotericOption(kQELProxyOption_NewIMAP), 1);
    // A further init does not: the host's string set after the first stays.
    ASSERT_EQ(QELProxyLibSetEsotericOptions("uid-clump=1;"), 0);
    ASSERT_EQ(QELProxyLibInit(), kQELError_NoErr);
    EXPECT_EQ(QELProxyGetEsotericOption(kQELProxyOption_UidClump), 1);
}

TEST(LibVersion, NeedsNoInitialisation)
{
    const QELProxyLibVersionInfo* version = QELProxyLibGetVersion();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->major, 1u);
    EXPECT_STREQ(version->version, "1.0 (Build 287)");
    EXPECT_EQ(version->build, 62u);
}

} // namespace
