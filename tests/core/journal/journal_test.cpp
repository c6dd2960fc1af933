#include <gmock/gmock.h>

#include <string>

#include "core/journal/journal.h"
#include "core/journal/journal_event_dump.h"
#include "core/log/logging.h"
#include "core/journal_recorder.h"
#include "core/log_capture.h"

namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

class JournalLoading : public ::testing::Test {
protected:
    void TearDown() override
    {
        while (QELDBG_Procs() != nullptr)
            QELDBG_Cleanup();
        QELProxyLibSetDebugJournalPath(nullptr);
    }
};

TEST_F(JournalLoading, MissingLibraryOrEntryPointLeavesNoJournal)
{
    struct Case {
        const char* what;
        const char* path;
    } const cases[] = {
        {"no such file", "/nonexistent/libQELdyndebug.so"},
        {"one entry point missing", QEL_TEST_PARTIAL_JOURNAL_LIBRARY},
        {"not a library", QEL_TEST_DATA_DIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(QELProxyLibSetDebugJournalPath(c.path), kQELError_NoErr);
        EXPECT_EQ(QELDBG_Init("proxylib"), kQELError_NotAvailable);
        EXPECT_EQ(QELDBG_Procs(), nullptr);
        // Every journal call is then harmless and yields no node.
        EXPECT_EQ(QELDBG_GetJournal(), 0u);
        EXPECT_EQ(QELDBG_NewNode("x", 1), 0u);
        EXPECT_EQ(QELDBG_PushJournal(5), 0u);
        QELDBG_PopJournal();
        QELDBG_SetInteger(5, "x", 1);
        { QELDBG_JournalNode guard(5); }
        QELDBG_Cleanup();
    }
}

TEST_F(JournalLoading, OnlyAnAbsolutePathOrTheLibrarysOwnFolder)
{
    EXPECT_EQ(QELProxyLibSetDebugJournalPath("libQELdyndebug.so"), kQELError_BadParameters);
    EXPECT_EQ(QELProxyLibSetDebugJournalPath("./libQELdyndebug.so"), kQELError_BadParameters);
    // Without a host path the library beside the proxy code is the only candidate
    // (in this test program, the program's own folder, which holds none).
    // A program started by a relative name gives no folder at all.
    ASSERT_EQ(QELProxyLibSetDebugJournalPath(""), kQELError_NoErr);
    const std::string own = QELDBG_LibraryPath();
    if (!own.empty()) {
        EXPECT_THAT(own, StartsWith("/"));
        EXPECT_THAT(own, EndsWith("/tests/libQELdyndebug.so.1"));
    }
    EXPECT_EQ(QELDBG_Init("proxylib"), kQELError_NotAvailable);
    ASSERT_EQ(QELProxyLibSetDebugJournalPath(QEL_TEST_JOURNAL_LIBRARY), kQELError_NoErr);
    EXPECT_EQ(QELDBG_LibraryPath(), QEL_TEST_JOURNAL_LIBRARY);
}

TEST_F(JournalLoading, LoadsAreCountedAndTheLastCleanupUnloads)
{
    ASSERT_EQ(QELProxyLibSetDebugJournalPath(QEL_TEST_JOURNAL_LIBRARY), kQELError_NoErr);
    ASSERT_EQ(QELDBG_Init("proxylib"), kQELError_NoErr);
    const QELDBG_DyndebugProcs* procs = QELDBG_Procs();
    ASSERT_NE(procs, nullptr);
    EXPECT_STREQ(procs->GetSessionName(procs->GetMulchSession()), "proxylib");
    EXPECT_EQ(QELDBG_Init("other"), kQELError_NoErr);
    QELDBG_Cleanup();
    EXPECT_EQ(QELDBG_Procs(), procs);
    QELDBG_Cleanup();
    EXPECT_EQ(QELDBG_Procs(), nullptr);
    QELDBG_Cleanup(); // one too many does nothing
    ASSERT_EQ(QELDBG_Init("again"), kQELError_NoErr);
    EXPECT_NE(QELDBG_Procs(), nullptr);
}

class ProxyJournal : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        ASSERT_TRUE(journal.Start());
    }
    void TearDown() override
    {
        journal.Stop();
        LogCapture::TearDown();
    }
    JournalRecorder journal;
};

TEST_F(ProxyJournal, LogEntriesGoUnderTheCurrentJournalOrTheirContext)
{
    const u64 top = QELDBG_PushJournal(QELDBG_NewNode("event", QELDBG_GetJournal()));
    context.journalNode = QELDBG_NewNode("proxy", QELDBG_GetJournal());
    _qelProxyLogStandard(&context, "hello %s", "there");
    _qelProxyLogCriticalQELError(&context, kQELError_OutOfMemory, "failed");
    _qelProxyLogCriticalQELError(nullptr, kQELError_OutOfMemory, "no context");
    _qelProxyLogDebug(&context, "dropped by level");
    QELDBG_PopJournal();
    ASSERT_EQ(entries.size(), 3u);

    const auto logs = journal.Named("log");
    ASSERT_EQ(logs.size(), 2u); // the context-less error entry has no node
    const JournalRecord& plain = journal.Node(logs[0]);
    EXPECT_EQ(plain.parent, top);
    EXPECT_EQ(plain.Integer("lvl"), kQELProxyLogLevel_Standard);
    EXPECT_EQ(plain.Data(kQELDBG_Tag_Bytes), "hello there");
    EXPECT_TRUE(plain.ended);
    const JournalRecord& error = journal.Node(logs[1]);
    EXPECT_EQ(error.parent, context.journalNode);
    EXPECT_EQ(error.Integer("lvl"), kQELProxyLogLevel_Critical);
    EXPECT_THAT(error.Data(kQELDBG_Tag_Bytes), StartsWith("failed error=-11999 ("));
}

TEST_F(ProxyJournal, FailingChecksLeaveLabelledNotes)
{
    const u64 top = QELDBG_PushJournal(QELDBG_NewNode("event", QELDBG_GetJournal()));
    EXPECT_TRUE(IsQELError_Log(kQELError_BufferTooSmall, "ProxyLib error: proxy1"));
    const u32 line = __LINE__ - 1;
    EXPECT_FALSE(IsQELError_Log(kQELError_NoErr, "ProxyLib error: fine"));
    EXPECT_TRUE(IsQELError_LogIgnore(kQELError_NotConnected, "ignored", kQELError_NotConnected));
    EXPECT_EQ(QELProxyLogResult(kQELError_OutOfMemory, "ProxyLib error: proxy2"),
              kQELError_OutOfMemory);
    QELDBG_PopJournal();
    EXPECT_TRUE(entries.empty()); // notes never reach the host

    const auto notes = journal.Named("here");
    ASSERT_EQ(notes.size(), 2u);
    const JournalRecord& note = journal.Node(notes[0]);
    EXPECT_EQ(note.parent, top);
    EXPECT_EQ(note.Integer("line"), line);
    EXPECT_THAT(note.Text("file"), EndsWith("journal_test.cpp"));
    EXPECT_EQ(note.Text("label"), "ProxyLib error: proxy1");
    EXPECT_EQ(note.Integer("qel-err"), kQELError_BufferTooSmall);
    EXPECT_TRUE(note.ended);
    EXPECT_EQ(journal.Node(notes[1]).Text("label"), "ProxyLib error: proxy2");
}

TEST_F(ProxyJournal, ScopeGuardEndsTheNodeAndPops)
{
    const u64 before = QELDBG_GetJournal();
    const u64 node = QELDBG_NewNode("scope", before);
    {
        QELDBG_JournalNode guard(QELDBG_PushJournal(node));
        EXPECT_EQ(QELDBG_GetJournal(), node);
        EXPECT_FALSE(journal.Node(node).ended);
    }
    EXPECT_TRUE(journal.Node(node).ended);
    EXPECT_EQ(QELDBG_GetJournal(), before);
}

} // namespace

namespace {

TEST_F(ProxyJournal, ProcessMessageOptionsAndClientWritesAreDumped)
{
    const u64 parent = QELDBG_NewNode("proxy", QELDBG_GetJournal());
    u8 footer[] = "-- sent securely";
    QELProxyEvent process{};
    process.type = kQELProxyEvent_ProcessMessage;
    process.data.processMessage.direction = kQELProxyDirection_FromServer;
    process.data.processMessage.options.action = 1;
    process.data.processMessage.options.footer = footer;
    process.data.processMessage.options.footerSize = 16;
    process.data.processMessage.options.dontCache = 1;
    const u64 node = QELDBG_ProxyLibEvent_Pre(parent, &process);
    u8 reason[] = "refused";
    process.data.processMessage.errorMsg = reason;
    process.data.processMessage.errorMsgLength = 7;
    process.data.processMessage.errorMsgIsPermanent = 1;
    QELDBG_ProxyLibEvent_Post(node, &process, -11987);

    const JournalRecord& record = journal.Node(node);
    EXPECT_EQ(record.name, "ProcessMessageEvent");
    ASSERT_EQ(record.values.size(), 5u); // before: errorMsg, permanent; after: both again, err
    EXPECT_EQ(record.values[0].data, "");
    EXPECT_EQ(record.values[2].data, "refused");
    EXPECT_EQ(record.values[3].number, 1);
    EXPECT_EQ(record.Integer("err"), -11987);
    const auto options = journal.Children(node, "QELProxyMailProcessMessageOptions");
    ASSERT_EQ(options.size(), 2u); // before and after the handler
    const JournalRecord& first = journal.Node(options[0]);
    EXPECT_EQ(first.Integer("action"), 1);
    EXPECT_EQ(first.Text("footer"), "-- sent securely");
    EXPECT_EQ(first.Integer("footerSize"), 16);
    EXPECT_EQ(first.Integer("dontCache"), 1);
    EXPECT_EQ(first.Integer("spoofVerificationKey"), 0);
    EXPECT_EQ(first.Find("encryptKeySet"), nullptr);

    // Whatever goes to the client may be decrypted mail: its size only.
    u8 body[] = "decrypted text";
    QELProxyWriteBuffer buffers[] = {{body, 14}, {body, 9}};
    QELProxyEvent write{};
    write.type = kQELProxyEvent_Write;
    write.data.write = {kQELProxyDirection_ToClient, 2, buffers};
    const u64 io = QELDBG_ProxyLibEvent_Pre(parent, &write);
    EXPECT_EQ(journal.Node(io).Text("op"), "wc");
    const auto sent = journal.Children(io, "buff");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(journal.Node(sent[0]).Integer("len"), 14);
    EXPECT_EQ(journal.Node(sent[0]).Data(kQELDBG_Tag_Bytes), "<14 bytes withheld>");
    EXPECT_EQ(journal.Node(sent[1]).Data(kQELDBG_Tag_Bytes), "<9 bytes withheld>");
    EXPECT_FALSE(journal.Holds("decrypted"));

    // Without a parent nothing is written.
    EXPECT_EQ(QELDBG_ProxyLibEvent_Pre(0, &write), 0u);
}

} // namespace
