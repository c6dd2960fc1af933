// The setter of a session's extra SEARCH criteria.
#include <gmock/gmock.h>

#include <atomic>
#include <string>
#include <thread>

#include "imap/session/imap_service.h"
#include "imap/session/session_fixture.h"

using namespace QELProxy;

namespace {

class ExtraCriteriaTest : public IMAPSessionTest {
};

TEST_F(ExtraCriteriaTest, SetAndRefused)
{
    QELProxyContext* context = proxy->get();
    EXPECT_EQ(QELProxyNewIMAP4SetAdditionalSEARCHCriteriaForProcessing(context, "NOT DELETED"),
              kQELError_NoErr);
    EXPECT_EQ(session().ExtraSearchCriteria(), "NOT DELETED");
    EXPECT_TRUE(Logged("Set additional search criteria for processing to: NOT DELETED"));

    using namespace std::string_literals;
    const std::string refused[] = {"SEEN\r\nx DELETE INBOX"s, "SEEN\nx"s, "SEEN\rx"s,
                                   "SEEN\0x"s};
    for (const std::string& text : refused) {
        entries.clear();
        EXPECT_EQ(QELProxyNewIMAP4SetAdditionalSEARCHCriteriaForProcessing(context, text),
                  kQELError_BadParameters);
        EXPECT_TRUE(LogHolds("Unable to set additional search criteria for processing"));
        EXPECT_EQ(session().ExtraSearchCriteria(), "NOT DELETED");
    }
    entries.clear();
    EXPECT_EQ(QELProxyNewIMAP4SetAdditionalSEARCHCriteriaForProcessing(nullptr, "SEEN"),
              kQELError_BadParameters);
    EXPECT_TRUE(Logged("Setting additional search criteria for processing"));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().level, kQELProxyLogLevel_Critical);
    EXPECT_THAT(entries.back().visible,
                ::testing::StartsWith("Unable to set additional search criteria for processing"));
    // A context of another service is no session.
    qeltest::TestHost other;
    qeltest::HostedContext work(other, kQELProxyService_MsgWorkOnly);
    EXPECT_EQ(QELProxyNewIMAP4SetAdditionalSEARCHCriteriaForProcessing(work.get(), "SEEN"),
              kQELError_BadParameters);
}

TEST_F(ExtraCriteriaTest, SetWhileTheSessionCopiesIt)
{
    const std::string a = "NOT DELETED";
    const std::string b = "UNSEEN SINCE 1-Jan-2020 LARGER 1000";
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            const std::string copy = session().ExtraSearchCriteria();
            if (!copy.empty() && copy != a && copy != b)
                ++torn;
        }
    });
    for (int i = 0; i < 5000; ++i)
        QELProxyNewIMAP4SetAdditionalSEARCHCriteriaForProcessing(proxy->get(), i % 2 ? a : b);
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}

} // namespace
