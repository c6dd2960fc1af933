// The process-wide sent-items folder list: upper-cased through UTF-16,
// replaced whole or not at all, usable before the library starts and while
// other threads read it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "QELproxy.h"
#include "imap/session/sent_items.h"
#include "support/failing_allocator.h"

using namespace QELProxy;

namespace {

SentItemsFolderList Current()
{
    SentItemsFolderList copy;
    ReadSentItemsFolderList([&copy](const SentItemsFolderList& list) { copy = list; });
    return copy;
}

class SentItemsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(QELProxyIMAPSetSentItemsFolderList(nullptr, 0), 0); }
    void TearDown() override { QELProxyIMAPSetSentItemsFolderList(nullptr, 0); }
};

// The fixture never starts the library: the setter works without it.
TEST_F(SentItemsTest, NamesAreStoredUpperCased)
{
    struct Case {
        std::vector<const char*> names;
        SentItemsFolderList stored;
    } const cases[] = {
        {{"Sent", "gesendete Objekte"}, {"SENT", "GESENDETE OBJEKTE"}},
        {{"\xC3\xA9l\xC3\xA9ments envoy\xC3\xA9s"}, {"\xC3\x89L\xC3\x89MENTS ENVOY\xC3\x89S"}},
        {{"Sent*", "*/Sent Items", ""}, {"SENT*", "*/SENT ITEMS", ""}},
        {{"\xF0\x9F\x93\xA8 sent"}, {"\xF0\x9F\x93\xA8 SENT"}}, // outside the BMP, kept
    };
    for (const Case& c : cases) {
        ASSERT_EQ(QELProxyIMAPSetSentItemsFolderList(c.names.data(),
                                                     static_cast<u32>(c.names.size())),
                  kQELError_NoErr);
        EXPECT_EQ(Current(), c.stored);
    }
}

TEST_F(SentItemsTest, FailuresKeepThePreviousList)
{
    const char* const previous[] = {"Sent"};
    ASSERT_EQ(QELProxyIMAPSetSentItemsFolderList(previous, 1), kQELError_NoErr);
    const char* const withNull[] = {"Outbox", nullptr};
    const char* const badUTF8[] = {"Outbox", "Sen\xC3t"};
    const char* const overlong[] = {"\xC0\xAF"};
    struct Case {
        const char* const* names;
        u32 count;
        QELError result;
    } const cases[] = {
        {nullptr, 2, kQELError_BadParameters},
        {withNull, 2, kQELError_BadParameters},
        {badUTF8, 2, kQELError_BadUTF8},
        {overlong, 1, kQELError_BadUTF8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QELProxyIMAPSetSentItemsFolderList(c.names, c.count), c.result);
        EXPECT_EQ(Current(), SentItemsFolderList{"SENT"});
    }
    EXPECT_EQ(QELProxyIMAPSetSentItemsFolderList(nullptr, 0), kQELError_NoErr);
    EXPECT_TRUE(Current().empty());
}

TEST_F(SentItemsTest, AllocationFailureAtEachStepKeepsThePreviousList)
{
    const char* const previous[] = {"Sent"};
    ASSERT_EQ(QELProxyIMAPSetSentItemsFolderList(previous, 1), kQELError_NoErr);
    const char* const names[] = {"gesendete Objekte", "\xC3\xA9t\xC3\xA9"};
    int failures = 0;
    for (long step = 1;; ++step) {
        FailAllocationsAfter(step);
        const QELError err = QELProxyIMAPSetSentItemsFolderList(names, 2);
        const bool failed = AllocationFailed();
        DisarmAllocationFailures();
        if (!failed) {
            EXPECT_EQ(err, kQELError_NoErr);
            break;
        }
        ++failures;
        EXPECT_EQ(err, kQELError_OutOfMemory) << "step " << step;
        EXPECT_EQ(Current(), SentItemsFolderList{"SENT"}) << "step " << step;
    }
    EXPECT_GE(failures, 5); // the list, each name's two buffers
    EXPECT_EQ(Current(), (SentItemsFolderList{"GESENDETE OBJEKTE", "\xC3\x89T\xC3\x89"}));
}

TEST_F(SentItemsTest, ReplacedWhileOtherThreadsReadIt)
{
    const char* const listA[] = {"Sent", "Outbox"};
    const char* const listB[] = {"Gesendet"};
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < 2000; ++n) {
                if ((n + i) % 3 == 0)
                    QELProxyIMAPSetSentItemsFolderList(nullptr, 0);
                else if ((n + i) % 3 == 1)
                    QELProxyIMAPSetSentItemsFolderList(listA, 2);
                else
                    QELProxyIMAPSetSentItemsFolderList(listB, 1);
            }
        });
        threads.emplace_back([&] {
            while (!stop) {
                ReadSentItemsFolderList([&](const SentItemsFolderList& list) {
                    const bool whole = list.empty() ||
                                       list == SentItemsFolderList{"SENT", "OUTBOX"} ||
                                       list == SentItemsFolderList{"GESENDET"};
                    if (!whole)
                        ++torn;
                });
            }
        });
    }
    for (size_t t = 0; t < threads.size(); t += 2)
        threads[t].join();
    stop = true;
    for (size_t t = 1; t < threads.size(); t += 2)
        threads[t].join();
    EXPECT_EQ(torn, 0);
}

} // namespace
