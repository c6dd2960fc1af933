#include <thread>

#include "journal/node_store.h"
#include "journal_fixture.h"

namespace {

using Nodes = JournalTest;

TEST_F(Nodes, EveryTagIsReadWithItsArguments)
{
    const QELDBG_NodeID root = bQELDBG_GetRootNode(session);
    const QELDBG_NodeID node = bQELDBG_NewNode("io", 0);
    ASSERT_NE(node, 0u);
    const char bytes[] = {'a', 0, 'b'};
    EXPECT_EQ(bQELDBG_SetNode(node, kQELDBG_Tag_Integer, "req", -5, kQELDBG_Tag_Boolean, "ok", 1,
                              kQELDBG_Tag_Text, "op", "rc", kQELDBG_Tag_Word, "w", 0xFFFFFFFFu,
                              kQELDBG_Tag_CountedText, "user", "alice-and-more", 5u,
                              kQELDBG_Tag_Note, "a note", kQELDBG_Tag_Message, "msg",
                              kQELDBG_Tag_Bytes, bytes, 3u, kQELDBG_Tag_Flag, "flag",
                              kQELDBG_Tag_EndNode, 0),
              node);

    ASSERT_EQ(ops.front().kind, u32(kQELDBG_Op_NewNode));
    EXPECT_EQ(ops.front().name, "io");
    EXPECT_EQ(ops.front().parent, root);
    const auto values = ValuesOf(node);
    ASSERT_EQ(values.size(), 9u);
    struct Expect {
        u32 tag;
        const char* label;
        i64 number;
        std::string data;
    } const expected[] = {
        {kQELDBG_Tag_Integer, "req", -5, ""},      {kQELDBG_Tag_Boolean, "ok", 1, ""},
        {kQELDBG_Tag_Text, "op", 0, "rc"},         {kQELDBG_Tag_Word, "w", 0xFFFFFFFF, ""},
        {kQELDBG_Tag_CountedText, "user", 0, "alice"}, {kQELDBG_Tag_Note, "", 0, "a note"},
        {kQELDBG_Tag_Message, "", 0, "msg"},       {kQELDBG_Tag_Bytes, "", 0, std::string(bytes, 3)},
        {kQELDBG_Tag_Flag, "", 0, "flag"},
    };
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(values[i].tag, expected[i].tag);
        EXPECT_EQ(values[i].label, expected[i].label);
        EXPECT_EQ(values[i].number, expected[i].number);
        EXPECT_EQ(values[i].data, expected[i].data);
    }
    EXPECT_TRUE(Ended(node));
}

TEST_F(Nodes, UnknownTagEndsTheListAndNullDataIsEmpty)
{
    const QELDBG_NodeID node = bQELDBG_NewNode("n", 0);
    bQELDBG_SetNode(node, kQELDBG_Tag_Text, "t", static_cast<const char*>(nullptr),
                    kQELDBG_Tag_Bytes, static_cast<const void*>(nullptr), 99u, 0x1234u,
                    kQELDBG_Tag_EndNode, 0);
    const auto values = ValuesOf(node);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].data, "");
    EXPECT_EQ(values[1].data, "");
    EXPECT_FALSE(Ended(node)); // the end tag came after the unknown one
}

TEST_F(Nodes, NodesWithoutStartedLibraryAreZero)
{
    bQELDBG_Cleanup();
    EXPECT_EQ(bQELDBG_GetMulchSession(), nullptr);
    EXPECT_EQ(bQELDBG_NewNode("x", 0), 0u);
    EXPECT_EQ(bQELDBG_GetJournal(), 0u);
    EXPECT_EQ(bQELDBG_SetNode(0, kQELDBG_Tag_EndNode, 0), 0u);
    ASSERT_EQ(bQELDBG_Init("again"), 0); // for TearDown
    EXPECT_STREQ(bQELDBG_GetSessionName(bQELDBG_GetMulchSession()), "again");
}

TEST_F(Nodes, InitIsCounted)
{
    ASSERT_EQ(bQELDBG_Init("second"), 0);
    bQELDBG_Cleanup();
    EXPECT_EQ(bQELDBG_GetMulchSession(), session); // still the first session
    EXPECT_STREQ(bQELDBG_GetSessionName(session), "test");
}

TEST_F(Nodes, CurrentJournalIsPerThread)
{
    const QELDBG_NodeID root = bQELDBG_GetRootNode(session);
    EXPECT_EQ(bQELDBG_GetJournal(), root);
    const QELDBG_NodeID a = bQELDBG_NewNode("a", 0);
    const QELDBG_NodeID b = bQELDBG_NewNode("b", a);
    EXPECT_EQ(bQELDBG_PushJournal(a), a);
    EXPECT_EQ(bQELDBG_PushJournal(b), b);
    QELDBG_NodeID seenByOther = 1;
    std::thread([&] { seenByOther = bQELDBG_GetJournal(); }).join();
    EXPECT_EQ(seenByOther, root);
    EXPECT_EQ(bQELDBG_GetJournal(), b);
    EXPECT_EQ(bQELDBG_PopJournal(), a);
    EXPECT_EQ(bQELDBG_PopJournal(), root);
    EXPECT_EQ(bQELDBG_PopJournal(), root); // popping an empty stack changes nothing
}

TEST_F(Nodes, TreeIsBoundedByEvictingFinishedSubtrees)
{
    ASSERT_EQ(bQELDBG_ConfigureDebugging(10, nullptr), 0);
    const QELDBG_NodeID open = bQELDBG_NewNode("proxy", 0); // a connection that stays open
    QELDBG_NodeID last = 0;
    for (int i = 0; i < 50; ++i) {
        last = bQELDBG_NewNode("event", open);
        bQELDBG_SetNode(bQELDBG_NewNode("buff", last), kQELDBG_Tag_EndNode, 0);
        bQELDBG_SetNode(last, kQELDBG_Tag_Integer, "i", i, kQELDBG_Tag_EndNode, 0);
    }
    std::string text;
    struct Collect {
        static void Text(const char* t, u32 n, void* user)
        {
            static_cast<std::string*>(user)->append(t, n);
        }
    };
    // Rendered through a copy of the tree when the open node ends.
    ASSERT_EQ(bQELDBG_InsertProcessor(session,
                                      bQELDBG_NewProcessor_TextCoallate(&Collect::Text, &text)),
              0);
    bQELDBG_SetNode(open, kQELDBG_Tag_EndNode, 0);
    EXPECT_NE(text.find("proxy #" + std::to_string(open)), std::string::npos);
    EXPECT_NE(text.find("i: 49"), std::string::npos);   // the newest survive
    EXPECT_EQ(text.find("i: 0\n"), std::string::npos);  // the oldest went
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    EXPECT_LE(lines, 20u);
}

TEST_F(Nodes, FullTreeOfOpenNodesRefusesNewOnes)
{
    journal::NodeStore store(1);
    store.SetMaxNodes(4);
    EXPECT_TRUE(store.Add(2, 1, "a"));
    EXPECT_TRUE(store.Add(3, 2, "b"));
    EXPECT_TRUE(store.Add(4, 3, "c"));
    EXPECT_FALSE(store.Add(5, 1, "d")); // nothing finished to evict
    EXPECT_EQ(store.Refused(), 1u);
    EXPECT_TRUE(store.End(3));
    EXPECT_TRUE(store.Add(5, 2, "d")); // b and its child c go
    EXPECT_EQ(store.Find(3), nullptr);
    EXPECT_EQ(store.Find(4), nullptr);
    EXPECT_NE(store.Find(2), nullptr);
    EXPECT_EQ(store.Count(), 3u);
}

TEST_F(Nodes, LongValuesKeepTheirStartAndLength)
{
    journal::NodeStore store(1);
    ASSERT_TRUE(store.Add(2, 0, "big"));
    const std::string big(journal::kMaxValueBytes + 100, 'x');
    QELDBG_Op op{};
    op.kind = kQELDBG_Op_Value;
    op.tag = kQELDBG_Tag_Bytes;
    op.data = big.data();
    op.length = u32(big.size());
    for (size_t i = 0; i < journal::kMaxValuesPerNode + 3; ++i)
        ASSERT_TRUE(store.AddValue(2, op));
    const journal::Node* node = store.Find(2);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->values.size(), journal::kMaxValuesPerNode);
    EXPECT_EQ(node->droppedValues, 3u);
    EXPECT_EQ(node->values[0].data.size(), journal::kMaxValueBytes);
    EXPECT_EQ(node->values[0].length, big.size());
}

TEST_F(Nodes, ConcurrentThreadsKeepTheirOwnJournals)
{
    ASSERT_EQ(bQELDBG_ConfigureDebugging(500, nullptr), 0);
    std::vector<std::thread> threads;
    std::atomic<int> misplaced{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&misplaced, t] {
            for (int i = 0; i < 300; ++i) {
                const QELDBG_NodeID node = bQELDBG_NewNode("work", bQELDBG_GetJournal());
                bQELDBG_PushJournal(node);
                const QELDBG_NodeID child = bQELDBG_NewNode("step", bQELDBG_GetJournal());
                bQELDBG_SetNode(child, kQELDBG_Tag_Integer, "t", t, kQELDBG_Tag_EndNode, 0);
                if (bQELDBG_GetJournal() != node)
                    ++misplaced;
                bQELDBG_PopJournal();
                bQELDBG_SetNode(node, kQELDBG_Tag_EndNode, 0);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(misplaced.load(), 0);
    EXPECT_EQ(ops.size(), 8u * 300 * 5);
}

} // namespace
