// Message sets of the classic IMAP4 proxy: their sequence-set text, the
// split of the smallest numbers, the visitors that copy and subtract, and a
// large scattered set written in linear time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "mailproxy/imap4/imap4_message_sets.h"
#include "mailproxy/imap4/imap4_owned_set.h"
#include "mailproxy/imap4/imap4_time_bound.h"

namespace {

using Set = imap4test::OwnedSet;

// The text of a set; "<none>" when none was handed out.
std::string Text(Set& set)
{
    char* text = nullptr;
    EXPECT_EQ(QELProxyIMAP4IDMapToSequenceSet(set.get(), &text), kQELError_NoErr);
    if (text == nullptr)
        return "<none>";
    std::string copy(text);
    std::free(text);
    return copy;
}

TEST(ClassicIMAP4MessageSets, SequenceSetText)
{
    const struct {
        std::vector<u32> numbers;
        std::string text;
    } rows[] = {
        {{1, 2, 3, 7, 9, 10}, "1:3,7,9:10"},
        {{4, 5, 6, 9}, "4:6,9"},
        {{9, 6, 4, 5}, "4:6,9"}, // order of adding does not matter
        {{}, "<none>"},
        {{5}, "5"},
        {{5, 5, 5}, "5"}, // one node per number
        {{1, 3, 5}, "1,3,5"},
        {{4294967294u, 4294967295u}, "4294967294:4294967295"},
        {{1, 4294967295u}, "1,4294967295"},
        {{16777215, 16777216, 2}, "2,16777215:16777216"},
    };
    for (const auto& row : rows) {
        Set set(row.numbers);
        EXPECT_EQ(Text(set), row.text);
    }
}

TEST(ClassicIMAP4MessageSets, ScatteredSetWrittenInLinearTime)
{
    Set set;
    std::string expected;
    for (u32 n = 1; n < 200000; n += 2) {
        ASSERT_EQ(QELProxyIMAP4IDMapAdd(set.get(), n), kQELError_NoErr);
        expected += (expected.empty() ? "" : ",") + std::to_string(n);
    }
    const auto started = imap4test::ThreadCPUNow();
    const std::string text = Text(set);
    const auto spent = imap4test::ThreadCPUNow() - started;
    EXPECT_EQ(text, expected);
    // Measuring the text on every append takes minutes here.
    EXPECT_LT(spent, imap4test::kLinearBound);
}

TEST(ClassicIMAP4MessageSets, SplitMovesTheSmallestNumbers)
{
    const std::vector<u32> numbers = {3, 8, 9, 20, 41};
    const struct {
        u32 n;
        std::vector<u32> moved;
        std::vector<u32> left;
    } rows[] = {
        {0, {}, {3, 8, 9, 20, 41}},
        {1, {3}, {8, 9, 20, 41}},
        {3, {3, 8, 9}, {20, 41}},
        {5, {3, 8, 9, 20, 41}, {}},
        {9, {3, 8, 9, 20, 41}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.n);
        Set source(numbers);
        Set destination({77}); // emptied first
        ASSERT_EQ(QELProxyIMAP4SplitIDMap(source.get(), destination.get(), row.n), kQELError_NoErr);
        EXPECT_EQ(destination.Numbers(), row.moved);
        EXPECT_EQ(source.Numbers(), row.left);
    }
}

TEST(ClassicIMAP4MessageSets, SplitVisitorsReportWhetherSomethingMoved)
{
    Set source({2, 4});
    Set destination;
    QELProxyIMAP4SplitIDMapInfo info{source.get(), destination.get(), 0, 0, kQELError_NoErr};
    QELProxyTreeTraverse(source.get(), &QELProxyIMAP4SplitTraversalProc, &info);
    EXPECT_EQ(info.moved, 0);
    info.left = 1;
    QELProxyTreeTraverse(source.get(), &QELProxyIMAP4SplitTraversalProc, &info);
    EXPECT_EQ(info.moved, 1);
    EXPECT_EQ(destination.Numbers(), std::vector<u32>{2});
    EXPECT_EQ(source.Numbers(), (std::vector<u32>{2, 4})); // the cleanup pass has not run
}

TEST(ClassicIMAP4MessageSets, AddAndSubtractVisitors)
{
    Set a({1, 5, 9});
    Set b({5, 6});
    EXPECT_TRUE(QELProxyTreeTraverse(a.get(), &QELProxyIMAP4AddIDMapTraverse, b.get()));
    EXPECT_EQ(b.Numbers(), (std::vector<u32>{1, 5, 6, 9}));
    EXPECT_EQ(a.Numbers(), (std::vector<u32>{1, 5, 9})); // copies: a keeps its own
    Set c({5, 100});
    EXPECT_TRUE(QELProxyTreeTraverse(c.get(), &QELProxyIMAP4SubtractIDMapTraverse, b.get()));
    EXPECT_EQ(b.Numbers(), (std::vector<u32>{1, 6, 9}));
    EXPECT_TRUE(QELProxyIMAP4IDMapContains(b.get(), 6));
    EXPECT_FALSE(QELProxyIMAP4IDMapContains(b.get(), 5));
}

TEST(ClassicIMAP4MessageSets, UnsignedOrder)
{
    Set set({4294967295u, 1, 2147483648u});
    EXPECT_EQ(set.Numbers(), (std::vector<u32>{1, 2147483648u, 4294967295u}));
}

} // namespace
