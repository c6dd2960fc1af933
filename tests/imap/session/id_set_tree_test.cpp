// IDSetTree: the table of the set's operations, and a long random run
// against std::set with the text form parsed back.
#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "imap/session/id_set_tree.h"

using QELProxy::IDSetTree;

namespace {

void Fill(IDSetTree& set, std::initializer_list<uint32_t> ids)
{
    for (uint32_t id : ids)
        ASSERT_NE(set.Insert(id), 0) << id;
}

std::vector<uint32_t> Members(const IDSetTree& set)
{
    std::vector<uint32_t> out;
    set.Traverse(
        [](uint32_t* cell, void* arg) {
            static_cast<std::vector<uint32_t>*>(arg)->push_back(*cell);
            return true;
        },
        &out);
    return out;
}

// The members a sequence-set text names ("1:3,5").
std::set<uint32_t> ParseSequenceSet(const std::string& text)
{
    std::set<uint32_t> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(at, end - at);
        const size_t colon = item.find(':');
        const uint64_t first = std::stoull(item.substr(0, colon));
        const uint64_t last = colon == std::string::npos ? first : std::stoull(item.substr(colon + 1));
        EXPECT_LT(first, last + (colon == std::string::npos ? 1 : 0)) << item;
        for (uint64_t id = first; id <= last; ++id)
            out.insert(static_cast<uint32_t>(id));
        at = end + 1;
    }
    return out;
}

TEST(IDSetTree, Operations)
{
    IDSetTree empty, destination;
    EXPECT_TRUE(empty.Empty());
    EXPECT_EQ(empty.Size(), 0u);
    EXPECT_EQ(empty.AsString(), "");
    EXPECT_FALSE(empty.Split(3, &destination));
    EXPECT_TRUE(destination.Empty());
    EXPECT_EQ(empty.Insert(0), 0); // never a member: the text form relies on it
    EXPECT_TRUE(empty.Empty());

    IDSetTree set;
    Fill(set, {8, 2, 10, 4, 6});
    EXPECT_NE(set.Insert(4), 0);
    EXPECT_EQ(set.Size(), 5u);
    EXPECT_FALSE(set.Split(0, &destination));
    EXPECT_TRUE(set.Split(3, &destination));
    EXPECT_EQ(Members(destination), (std::vector<uint32_t>{2, 4, 6}));
    EXPECT_EQ(Members(set), (std::vector<uint32_t>{8, 10}));
    destination.Clear();
    Fill(set, {2, 4, 6});
    EXPECT_TRUE(set.Split(10, &destination));
    EXPECT_TRUE(set.Empty());
    EXPECT_EQ(destination.Size(), 5u);

    const struct {
        std::initializer_list<uint32_t> ids;
        const char* text;
    } texts[] = {{{1, 2, 3, 5, 7, 8}, "1:3,5,7:8"},
                 {{4}, "4"},
                 {{4, 5}, "4:5"},
                 {{4294967295u}, "4294967295"},
                 {{4294967294u, 4294967295u, 1}, "1,4294967294:4294967295"}};
    for (const auto& row : texts) {
        IDSetTree s;
        Fill(s, row.ids);
        EXPECT_EQ(s.AsString(), row.text);
    }

    IDSetTree a, disjoint;
    Fill(a, {1, 2, 3});
    Fill(disjoint, {7, 9});
    a.Subtract(disjoint);
    a.Add(empty);
    EXPECT_EQ(a.AsString(), "1:3");
    a.Add(disjoint);
    EXPECT_EQ(a.AsString(), "1:3,7,9");
    EXPECT_TRUE(a.Delete(2));
    EXPECT_FALSE(a.Delete(2));
    EXPECT_FALSE(a.Contains(2));
    EXPECT_TRUE(a.Contains(9));

    int visits = 0;
    EXPECT_FALSE(a.Traverse(
        [](uint32_t*, void* arg) { return ++*static_cast<int*>(arg) < 2; }, &visits));
    EXPECT_EQ(visits, 2);
}

TEST(IDSetTree, RandomRunMatchesStdSet)
{
    std::mt19937 random(20261218);
    std::uniform_int_distribution<uint32_t> small(1, 400);
    IDSetTree set, clump, other;
    std::set<uint32_t> model;
    for (int step = 0; step < 20000; ++step) {
        const uint32_t id = step % 97 == 0 ? 4294967295u - small(random) : small(random);
        switch (random() % 6) {
        case 0:
        case 1:
            set.Insert(id);
            model.insert(id);
            break;
        case 2:
            EXPECT_EQ(set.Delete(id), model.erase(id) == 1);
            break;
        case 3: {
            const uint32_t n = random() % 20;
            clump.Clear();
            EXPECT_EQ(set.Split(n, &clump), n > 0 && !model.empty());
            std::set<uint32_t> moved;
            while (moved.size() < n && !model.empty()) {
                moved.insert(*model.begin());
                model.erase(model.begin());
            }
            EXPECT_EQ(ParseSequenceSet(clump.AsString()), moved);
            break;
        }
        case 4: {
            other.Clear();
            for (int i = 0; i < 5; ++i)
                other.Insert(small(random));
            const bool add = random() % 2 == 0;
            EXPECT_TRUE(add ? set.Add(other) : set.Subtract(other));
            for (uint32_t o : Members(other))
                add ? void(model.insert(o)) : void(model.erase(o));
            break;
        }
        default:
            EXPECT_EQ(set.Contains(id), model.count(id) == 1);
        }
        ASSERT_EQ(set.Size(), model.size()) << step;
        if (step % 50 == 0) {
            ASSERT_EQ(ParseSequenceSet(set.AsString()), model) << step;
        }
    }
}

} // namespace
