// The core's own records in the debug journal: I/O vectors (bytes only at
// the "debug and data" level) and the cause of a refused window resize.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/buffers/byte_window.h"
#include "core/buffers/iovec_dump.h"
#include "core/journal/journal.h"
#include "core/log/log_levels.h"
#include "core/journal_recorder.h"

namespace {

class CoreDumps : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedLevel = gGlobalLogLevel.load();
        ASSERT_TRUE(journal.Start());
        parent = QELDBG_NewNode("test", QELDBG_GetJournal());
    }
    void TearDown() override
    {
        journal.Stop();
        gGlobalLogLevel.store(savedLevel);
    }
    JournalRecorder journal;
    u64 parent = 0;
    u8 savedLevel = 0;
};

// Three segments: a reference, an owned copy and another reference.
struct ThreeSegments {
    ThreeSegments()
    {
        QELIOVecAppendData(&v, "alpha", 5, kQELIOVecReference);
        QELIOVecAppendDataCopy(&v, "be", 2, 1);
        QELIOVecAppendData(&v, "gamma!", 6, kQELIOVecReference);
    }
    ~ThreeSegments() { QELFreeIOVecData(&v); }
    QELIOVec v{};
};

TEST_F(CoreDumps, IOVecShowsSegmentsAndBytesOnlyAtTheDataLevel)
{
    struct Case {
        u8 level;
        const char* second; // what the second segment's bytes read
    } const cases[] = {
        {kQELProxyLogLevel_Standard, "<2 bytes withheld>"},
        {kQELProxyLogLevel_Debug, "<2 bytes withheld>"},
        {kQELProxyLogLevel_DebugData, "be"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.level});
        gGlobalLogLevel.store(c.level);
        ThreeSegments three;
        const u64 node = QELDBG_QELIOVec(&three.v, parent);
        ASSERT_NE(node, 0u);
        const JournalRecord& record = journal.Node(node);
        EXPECT_EQ(record.name, "iovec");
        EXPECT_EQ(record.parent, parent);
        EXPECT_EQ(record.Integer("count"), 3);
        EXPECT_TRUE(record.ended);
        const auto segments = journal.Children(node, "buff");
        ASSERT_EQ(segments.size(), 3u);
        const JournalRecord& owned = journal.Node(segments[1]);
        EXPECT_EQ(owned.Integer("len"), 2);
        EXPECT_EQ(owned.Integer("free"), kQELIOVecOwned);
        EXPECT_EQ(owned.Data(kQELDBG_Tag_Bytes), c.second);
        EXPECT_EQ(journal.Node(segments[2]).Integer("len"), 6);
        EXPECT_EQ(journal.Node(segments[2]).Integer("free"), kQELIOVecReference);
        EXPECT_EQ(journal.Holds("gamma!"), c.level == kQELProxyLogLevel_DebugData);
    }
}

TEST_F(CoreDumps, IOVecDumpOfNothingWritesNothing)
{
    ThreeSegments three;
    const size_t before = journal.Nodes().size();
    EXPECT_EQ(QELDBG_QELIOVec(nullptr, parent), 0u);
    EXPECT_EQ(QELDBG_QELIOVec(&three.v, 0), 0u);
    EXPECT_EQ(QELDBG_QELIOVecValue(&three.v, parent), parent);
    EXPECT_EQ(journal.Nodes().size(), before);
    QELIOVec empty{};
    const u64 node = QELDBG_QELIOVecShowing(&empty, parent, true);
    EXPECT_EQ(journal.Node(node).Integer("count"), 0);
    EXPECT_TRUE(journal.Children(node, "buff").empty());
}

TEST_F(CoreDumps, RefusedResizeRecordsItsCause)
{
    QELProxyData* w = nullptr;
    ASSERT_EQ(QELProxyNewData(16, 64, &w), kQELError_NoErr);
    w->dataLength = 10;
    QELDBG_PushJournal(parent);
    EXPECT_EQ(QELProxyDataSetBufferSize(w, 100, 0), kQELError_BufferTooSmall);
    EXPECT_EQ(QELProxyDataSetBufferSize(w, 5, 0), kQELError_BufferTooSmall);
    EXPECT_EQ(QELProxyDataSetBufferSize(w, 5, 1), kQELError_NoErr); // adjusted: no cause
    EXPECT_EQ(QELProxyDataSetBufferSize(w, 0x1'0000'0000ull, 1), kQELError_NoErr);
    QELDBG_PopJournal();
    QELProxyFreeData(w);

    const auto causes = journal.Named("small-buffer-cause");
    ASSERT_EQ(causes.size(), 2u);
    const JournalRecord& above = journal.Node(causes[0]);
    EXPECT_EQ(above.parent, parent);
    EXPECT_EQ(above.Integer("size"), 16);
    EXPECT_EQ(above.Integer("max-size"), 64);
    EXPECT_EQ(above.Integer("req-size"), 100);
    EXPECT_EQ(above.Integer("adjust"), 0);
    EXPECT_TRUE(above.ended);
    EXPECT_EQ(journal.Node(causes[1]).Integer("req-size"), 5);
    // The failing checks' own notes stay beside the cause.
    ASSERT_EQ(journal.Named("here").size(), 2u);
    EXPECT_EQ(journal.Node(journal.Named("here")[1]).Text("label"), "ProxyLib error: proxy2");
}

TEST_F(CoreDumps, HugeRequestsShowAsTheLargestInteger)
{
    QELProxyData* w = nullptr;
    ASSERT_EQ(QELProxyNewData(16, 64, &w), kQELError_NoErr);
    QELDBG_PushJournal(parent);
    EXPECT_EQ(QELProxyDataSetBufferSize(w, 0x1'0000'0010ull, 0), kQELError_BufferTooSmall);
    QELDBG_PopJournal();
    QELProxyFreeData(w);
    const auto causes = journal.Named("small-buffer-cause");
    ASSERT_EQ(causes.size(), 1u);
    EXPECT_EQ(journal.Node(causes[0]).Integer("req-size"), INT32_MAX);
}

} // namespace
