#include "core/buffers/tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace {

// Entries are small integers stored in the data pointer itself.
void* Key(intptr_t k) { return reinterpret_cast<void*>(k); }
intptr_t Val(void* p) { return reinterpret_cast<intptr_t>(p); }

int CompareInts(void* a, void* b)
{
    return Val(a) < Val(b) ? -1 : Val(a) > Val(b) ? 1 : 0;
}

// Heap entries with a key and a tag, so that replacement and release are visible.
struct Entry {
    int key;
    int tag;
};

int CompareEntries(void* a, void* b)
{
    return static_cast<Entry*>(a)->key - static_cast<Entry*>(b)->key;
}

std::vector<int> gReleased;
void ReleaseEntry(void* p)
{
    gReleased.push_back(static_cast<Entry*>(p)->tag);
    delete static_cast<Entry*>(p);
}

// Height of a subtree; checks order, balance fields and the AVL property.
int CheckedHeight(const QELProxyTree* node, intptr_t low, intptr_t high)
{
    if (!node)
        return 0;
    EXPECT_GT(Val(node->data), low);
    EXPECT_LT(Val(node->data), high);
    const int l = CheckedHeight(node->left, low, Val(node->data));
    const int r = CheckedHeight(node->right, Val(node->data), high);
    EXPECT_EQ(node->balance, r - l) << "at " << Val(node->data);
    return std::max(l, r) + 1;
}

bool Collect(void* data, void* arg)
{
    static_cast<std::vector<intptr_t>*>(arg)->push_back(Val(data));
    return true;
}

std::vector<intptr_t> InOrder(QELProxyTree** root)
{
    std::vector<intptr_t> out;
    EXPECT_TRUE(QELProxyTreeTraverse(root, Collect, &out));
    return out;
}

class ProxyTree : public ::testing::Test {
protected:
    void SetUp() override { gReleased.clear(); QELProxyTreeInit(&root); }
    void TearDown() override { QELProxyTreeCleanup(&root, nullptr); }
    QELProxyTree* root = reinterpret_cast<QELProxyTree*>(1); // Init must clear it
};

TEST_F(ProxyTree, EmptyTree)
{
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(QELProxyTreeGetFirst(root), nullptr);
    EXPECT_EQ(QELProxyTreeSearch(&root, CompareInts, Key(1)), nullptr);
    EXPECT_FALSE(QELProxyTreeDelete(&root, CompareInts, Key(1), nullptr));
    EXPECT_TRUE(InOrder(&root).empty());
    EXPECT_EQ(QELProxyTreeCountNodes(&root), 0u);
}

TEST_F(ProxyTree, AscendingInsertionsRotate)
{
    for (intptr_t k : {1, 2, 3})
        EXPECT_EQ(QELProxyTreeAdd(&root, CompareInts, Key(k), nullptr), Key(k));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Val(root->data), 2);
    EXPECT_EQ(root->balance, 0);
    EXPECT_EQ(root->left->balance, 0);
    EXPECT_EQ(root->right->balance, 0);
    EXPECT_EQ(Val(QELProxyTreeGetFirst(root)), 1);
}

TEST_F(ProxyTree, DoubleRotationsOnInsert)
{
    // 3,1,2 needs a left-right rotation; 1,3,2 a right-left one.
    for (auto order : {std::vector<intptr_t>{3, 1, 2}, std::vector<intptr_t>{1, 3, 2}}) {
        QELProxyTreeCleanup(&root, nullptr);
        for (intptr_t k : order)
            QELProxyTreeAdd(&root, CompareInts, Key(k), nullptr);
        EXPECT_EQ(Val(root->data), 2);
        CheckedHeight(root, INTPTR_MIN, INTPTR_MAX);
    }
}

TEST_F(ProxyTree, EqualEntryReplacesAndReleasesTheOld)
{
    QELProxyTreeAdd(&root, CompareEntries, new Entry{5, 1}, ReleaseEntry);
    QELProxyTreeAdd(&root, CompareEntries, new Entry{7, 2}, ReleaseEntry);
    auto* fresh = new Entry{5, 3};
    EXPECT_EQ(QELProxyTreeAdd(&root, CompareEntries, fresh, ReleaseEntry), fresh);
    EXPECT_EQ(gReleased, std::vector<int>{1});
    EXPECT_EQ(QELProxyTreeCountNodes(&root), 2u);
    Entry key{5, 0};
    EXPECT_EQ(QELProxyTreeSearch(&root, CompareEntries, &key), fresh);

    // Adding the same pointer again keeps it alive.
    QELProxyTreeAdd(&root, CompareEntries, fresh, ReleaseEntry);
    EXPECT_EQ(gReleased, std::vector<int>{1});
    QELProxyTreeCleanup(&root, ReleaseEntry);
    EXPECT_EQ(gReleased.size(), 3u);
    EXPECT_EQ(root, nullptr);
}

TEST_F(ProxyTree, DeletingTheRootOfThree)
{
    for (int k : {2, 1, 3})
        QELProxyTreeAdd(&root, CompareEntries, new Entry{k, k * 10}, ReleaseEntry);
    Entry key{2, 0};
    EXPECT_TRUE(QELProxyTreeDelete(&root, CompareEntries, &key, ReleaseEntry));
    EXPECT_EQ(gReleased, std::vector<int>{20});
    EXPECT_EQ(static_cast<Entry*>(QELProxyTreeGetFirst(root))->key, 1);
    EXPECT_EQ(static_cast<Entry*>(root->data)->key, 1);
    EXPECT_EQ(static_cast<Entry*>(root->right->data)->key, 3);

    Entry missing{9, 0};
    EXPECT_FALSE(QELProxyTreeDelete(&root, CompareEntries, &missing, ReleaseEntry));
    EXPECT_EQ(gReleased.size(), 1u);
    QELProxyTreeCleanup(&root, ReleaseEntry);
}

// Delete passes the node's data first and the key second.
TEST_F(ProxyTree, DeleteComparesNodeDataAgainstKey)
{
    std::vector<std::pair<void*, void*>> calls;
    static std::vector<std::pair<void*, void*>>* sCalls;
    sCalls = &calls;
    QELProxyTreeAdd(&root, CompareInts, Key(4), nullptr);
    auto recording = [](void* a, void* b) {
        sCalls->emplace_back(a, b);
        return CompareInts(a, b);
    };
    EXPECT_TRUE(QELProxyTreeDelete(&root, recording, Key(4), nullptr));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, Key(4));
    EXPECT_EQ(calls[0].second, Key(4));
    EXPECT_EQ(root, nullptr);
}

TEST_F(ProxyTree, TraversalStopsAtTheFirstRefusal)
{
    for (intptr_t k = 1; k <= 5; ++k)
        QELProxyTreeAdd(&root, CompareInts, Key(k), nullptr);
    std::vector<intptr_t> seen;
    auto secondRefuses = [](void* data, void* arg) {
        auto* out = static_cast<std::vector<intptr_t>*>(arg);
        out->push_back(Val(data));
        return out->size() < 2;
    };
    EXPECT_FALSE(QELProxyTreeTraverse(&root, secondRefuses, &seen));
    EXPECT_EQ(seen, (std::vector<intptr_t>{1, 2}));
}

TEST_F(ProxyTree, CleanupIsPostOrder)
{
    for (int k : {2, 1, 3})
        QELProxyTreeAdd(&root, CompareEntries, new Entry{k, k}, ReleaseEntry);
    QELProxyTreeCleanup(&root, ReleaseEntry);
    EXPECT_EQ(gReleased, (std::vector<int>{1, 3, 2}));
}

// Thousands of random adds, replacements and deletions against std::map,
// checking order, balance fields and height after every step.
TEST_F(ProxyTree, RandomOperationsAgreeWithAMap)
{
    std::mt19937 rng(20240601);
    std::uniform_int_distribution<intptr_t> keyOf(1, 600);
    std::map<intptr_t, int> model;
    for (int step = 0; step < 6000; ++step) {
        const intptr_t k = keyOf(rng);
        if (rng() % 3 == 0) {
            const bool removed = QELProxyTreeDelete(&root, CompareInts, Key(k), nullptr);
            EXPECT_EQ(removed, model.erase(k) == 1);
        } else {
            ASSERT_EQ(QELProxyTreeAdd(&root, CompareInts, Key(k), nullptr), Key(k));
            model[k] = 1;
        }
        const int height = CheckedHeight(root, INTPTR_MIN, INTPTR_MAX);
        const double n = static_cast<double>(model.size());
        EXPECT_LE(height, 1.45 * std::log2(n + 2)) << "step " << step;
        ASSERT_EQ(QELProxyTreeCountNodes(&root), model.size());
        if (step % 50 == 0) {
            std::vector<intptr_t> keys;
            for (auto& [key, unused] : model)
                keys.push_back(key);
            ASSERT_EQ(InOrder(&root), keys) << "step " << step;
        }
        const intptr_t probe = keyOf(rng);
        EXPECT_EQ(QELProxyTreeSearch(&root, CompareInts, Key(probe)) != nullptr,
                  model.count(probe) == 1);
        if (!model.empty()) {
            EXPECT_EQ(Val(QELProxyTreeGetFirst(root)), model.begin()->first);
        }
    }
}

} // namespace
