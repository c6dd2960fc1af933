// UID sets: edits that merge and split ranges, the text form both ways,
// counting and walking at the ends of the 32-bit range.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "imap/cache/uid_set.h"
#include "imap/frame/c_boundary.h"
#include "uid_set_support.h"

namespace {

using QELProxy::QELProxyGuardedCall;
using QELProxy::UIDSet;
using namespace uidsettest;

constexpr unsigned kTop = 4294967295u;

// One step: insert (+), remove (-), insert a range (r), clear (c).
struct Edit {
    char op;
    unsigned a;
    unsigned b = 0;
};

struct EditCase {
    const char* name;
    std::vector<Edit> edits;
    const char* text;
};

TEST(UIDSetTest, EditsLeaveTheOneRepresentationOfTheSet)
{
    const EditCase cases[] = {
        {"gap filled last", {{'+', 5}, {'+', 7}, {'+', 6}}, "5:7"},
        {"below the head, adjacent", {{'+', 2}, {'+', 3}, {'+', 4}, {'+', 1}}, "1:4"},
        {"zero below one", {{'+', 1}, {'+', 0}}, "0:1"},
        {"below the head, apart", {{'+', 5}, {'+', 2}}, "2,5"},
        {"already present", {{'+', 5}, {'+', 6}, {'+', 5}}, "5:6"},
        {"extends the range before", {{'+', 1}, {'+', 9}, {'+', 2}}, "1:2,9"},
        {"extends the range after", {{'+', 1}, {'+', 9}, {'+', 8}}, "1,8:9"},
        {"between two ranges", {{'+', 1}, {'+', 9}, {'+', 5}}, "1,5,9"},
        {"descending", {{'+', 9}, {'+', 8}, {'+', 7}, {'+', 3}}, "3,7:9"},
        {"top number", {{'+', kTop}, {'+', kTop - 1}, {'+', 0}}, "0,4294967294:4294967295"},
        {"middle removed", {{'r', 5, 7}, {'-', 6}}, "5,7"},
        {"first removed", {{'r', 5, 7}, {'-', 5}}, "6:7"},
        {"last removed", {{'r', 5, 7}, {'-', 7}}, "5:6"},
        {"absent removed", {{'r', 5, 7}, {'-', 9}, {'-', 1}}, "5:7"},
        {"only member removed", {{'+', 5}, {'-', 5}}, ""},
        {"top removed", {{'r', kTop - 2, kTop}, {'-', kTop}, {'-', kTop - 2}},
         "4294967294"},
        {"insert after clear", {{'+', 4}, {'+', 9}, {'c', 0}, {'+', 7}}, "7"},
        {"range bridges three", {{'+', 1}, {'+', 5}, {'+', 9}, {'r', 2, 8}}, "1:9"},
        {"range touches on both sides", {{'r', 1, 3}, {'r', 7, 9}, {'r', 4, 6}}, "1:9"},
        {"range inside a range", {{'r', 1, 9}, {'r', 3, 4}}, "1:9"},
        {"range below everything", {{'r', 10, 12}, {'r', 1, 3}}, "1:3,10:12"},
        {"range above everything", {{'r', 1, 3}, {'r', 10, 12}}, "1:3,10:12"},
        {"range swallows the top", {{'+', kTop}, {'+', 4}, {'r', 6, kTop}}, "4,6:4294967295"},
        {"range adjacent to the top", {{'+', kTop}, {'r', 0, kTop - 1}}, "0:4294967295"},
        {"single-number range", {{'+', 3}, {'r', 4, 4}}, "3:4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UIDSet set;
        for (const Edit& e : c.edits) {
            switch (e.op) {
            case '+': set.Insert(e.a); break;
            case '-': set.Remove(e.a); break;
            case 'r': set.InsertRange(e.a, e.b); break;
            default: set.Clear(); break;
            }
            ASSERT_TRUE(WellFormed(set));
        }
        EXPECT_EQ(Text(set), c.text);
    }
}

TEST(UIDSetTest, RemovingTheLastMemberLeavesNoCursorToFollow)
{
    UIDSet set;
    set.Insert(5);
    EXPECT_TRUE(set.Find(5));
    set.Remove(5);
    EXPECT_EQ(set.Head(), nullptr);
    EXPECT_EQ(set.Cursor(), nullptr);
    EXPECT_FALSE(set.Find(5));
    set.Insert(6);
    EXPECT_EQ(Text(set), "6");
}

TEST(UIDSetTest, FindAnswersAroundEveryRangeEdge)
{
    UIDSet set;
    Parse(set, "0,5:7,10,4294967290:4294967295");
    const std::pair<unsigned, bool> probes[] = {
        {0, true},  {1, false}, {4, false}, {5, true},  {6, true},
        {7, true},  {8, false}, {10, true}, {11, false}, {4294967289u, false},
        {4294967290u, true}, {kTop, true}, {9, false}, {0, true}};
    // In order and then backwards: the cursor must not change the answers.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < std::size(probes); ++i) {
            const auto& [uid, member] = probes[pass == 0 ? i : std::size(probes) - 1 - i];
            EXPECT_EQ(set.Find(uid), member) << uid;
        }
    }
}

TEST(UIDSetTest, CountCoversTheWholeNumberRange)
{
    const std::pair<const char*, uint64_t> cases[] = {
        {"", 0},
        {"1:3,7", 4},
        {"4294967295", 1},
        {"0:4294967295", 4294967296ull},
        {"0,2:4294967295", 4294967295ull},
    };
    for (const auto& [text, count] : cases) {
        UIDSet set;
        Parse(set, text);
        EXPECT_EQ(set.Count(), count) << text;
    }
}

TEST(UIDSetTest, IteratorWalksEveryMemberThenRefuses)
{
    const std::pair<const char*, std::vector<unsigned>> cases[] = {
        {"1:2,5", {1, 2, 5}},
        {"", {}},
        {"4294967294:4294967295", {4294967294u, kTop}},
        {"0,4294967295", {0, kTop}},
    };
    for (const auto& [text, members] : cases) {
        SCOPED_TRACE(text);
        UIDSet set;
        Parse(set, text);
        auto it = set.GetIterator();
        std::vector<unsigned> seen;
        for (; !it.Done() && seen.size() <= members.size(); it.Advance())
            seen.push_back(it.GetUID());
        EXPECT_EQ(seen, members);
        EXPECT_TRUE(it.Done());
        EXPECT_EQ(QELProxyGuardedCall([&] { it.GetUID(); }), -11978);
        EXPECT_EQ(QELProxyGuardedCall([&] { it.Advance(); }), -11978);
    }
}

TEST(UIDSetTest, WriteGivesTheTextFormInAGrowingBlock)
{
    UIDSet set;
    set.Insert(kTop);
    EXPECT_EQ(Text(set), "4294967295");
    set.Clear();
    EXPECT_EQ(Text(set), "");
    // Far more items than the first block holds, each at its widest.
    std::string expected;
    for (unsigned i = 0; i < 500; ++i) {
        const unsigned first = 4000000000u + i * 3;
        set.InsertRange(first, first + 1);
        expected += (i ? "," : "") + std::to_string(first) + ":" + std::to_string(first + 1);
    }
    EXPECT_EQ(Text(set), expected);
    unsigned char* text = nullptr;
    set.Write(&text, nullptr); // the length is optional
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), expected);
    std::free(text);
    EXPECT_EQ(QELProxyGuardedCall([&] { set.Write(nullptr, nullptr); }), -12000);
}

TEST(UIDSetTest, ParseAcceptsWhatScanningNumbersAcceptsAndNothingElse)
{
    struct Case {
        std::string text;
        QELError code;
        const char* set; // what the set holds afterwards
    };
    const Case cases[] = {
        {"", 0, ""},
        {"1:3,7,9:10", 0, "1:3,7,9:10"},
        {"10,1,5", 0, "1,5,10"},
        {"-1", 0, "4294967295"},
        {"-4294967295", 0, "1"},
        {"+7,-0", 0, "0,7"},
        {" 1, 2", 0, "1:2"},
        {"\t\n3:\v5", 0, "3:5"},
        {"2147483648:-2147483647", 0, "2147483648:2147483649"},
        {"0004294967295", 0, "4294967295"},
        {"3:1", -12000, ""},
        {"1,5:2", -12000, "1"},
        {"1,,2", -11444, "1"},
        {"1:", -11444, ""},
        {"a", -11444, ""},
        {",1", -11444, ""},
        {"1,", -11444, "1"},
        {"1 ", -11444, "1"},
        {"1 ,2", -11444, "1"},
        {"1:2:3", -11444, "1:2"},
        {"- 1", -11444, ""},
        {"+", -11444, ""},
        {"4294967296", -11444, ""},
        {"1,99999999999999999999", -11444, "1"},
        {"1,-4294967296", -11444, "1"},
        {std::string("1\0", 2), -11444, "1"},
        {std::string("1,\0002", 4), -11444, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        UIDSet set;
        set.Insert(77); // replaced by whatever the text names
        EXPECT_EQ(QELProxyGuardedCall([&] { Parse(set, c.text); }), c.code);
        EXPECT_TRUE(WellFormed(set));
        EXPECT_EQ(Text(set), c.set);
    }
    UIDSet set;
    EXPECT_EQ(QELProxyGuardedCall([&] { set.Parse(nullptr, 0); }), -12000);
}

TEST(UIDSetTest, ParseReadsOnlyTheGivenLength)
{
    const char text[] = "12,34";
    UIDSet set;
    set.Parse(reinterpret_cast<const unsigned char*>(text), 4);
    EXPECT_EQ(Text(set), "3,12");
}

TEST(UIDSetTest, HugeRangesCostOneStep)
{
    const auto start = std::chrono::steady_clock::now();
    UIDSet set;
    set.InsertRange(1, 4000000000u);
    set.InsertRange(0, kTop);
    Parse(set, "1:4294967295,0:4294967295,5:4000000000");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(Text(set), "0:4294967295");
    EXPECT_EQ(set.Count(), 4294967296ull);
}

} // namespace
