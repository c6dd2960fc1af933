// Compiling and freeing the IMAP grammar: a failure part-way frees what was
// compiled and leaves a labelled journal note; cleanup may run at any time and
// any number of times; the engine's free ignores a record it could not
// compile (the cleanup relies on that, since it frees by end pointer).
#include <gtest/gtest.h>

#include "core/journal_recorder.h"
#include "imap/grammar/imap_patterns.h"
#include "seams.h"

namespace {

// True when no record holds a compiled pattern or an end pointer.
bool AllClear()
{
    for (const QELProxy::IMAPPattern& pattern : QELProxy::IMAPPatterns())
        if (pattern.regex->endp != nullptr || pattern.regex->magic != 0 ||
            pattern.regex->engine != nullptr)
            return false;
    return true;
}

class IMAPPatternLifecycle : public ::testing::Test {
protected:
    void TearDown() override
    {
        imaptest::RestorePatternTexts();
        QELProxyNewIMAP4CleanupPatterns();
    }
};

TEST_F(IMAPPatternLifecycle, CleanupRunsBeforeInitTwiceAndAfterReinit)
{
    QELProxyNewIMAP4CleanupPatterns();
    EXPECT_TRUE(AllClear());
    ASSERT_EQ(QELProxyNewIMAP4InitializePatterns(), kQELError_NoErr);
    for (const QELProxy::IMAPPattern& pattern : QELProxy::IMAPPatterns())
        EXPECT_NE(pattern.regex->engine, nullptr) << pattern.name;
    // A second initialisation replaces the records (no leak under the
    // sanitizers).
    ASSERT_EQ(QELProxyNewIMAP4InitializePatterns(), kQELError_NoErr);
    QELProxyNewIMAP4CleanupPatterns();
    EXPECT_TRUE(AllClear());
    QELProxyNewIMAP4CleanupPatterns();
    EXPECT_TRUE(AllClear());
}

TEST_F(IMAPPatternLifecycle, FreeIgnoresARecordWhoseCompileFailed)
{
    static constexpr char kBad[] = "^(a";
    QELRegEx record{};
    record.endp = kBad + sizeof(kBad) - 1;
    EXPECT_EQ(QELRegComp(&record, kBad, kQELReg_Extended | kQELReg_PEnd), -12544);
    EXPECT_EQ(record.magic, 0u);
    EXPECT_EQ(record.engine, nullptr);
    QELRegFree(&record);
    QELRegFree(&record);
    EXPECT_EQ(record.endp, kBad + sizeof(kBad) - 1);
    // The record is still usable.
    static constexpr char kGood[] = "^(a)";
    record.endp = kGood + sizeof(kGood) - 1;
    ASSERT_EQ(QELRegComp(&record, kGood, kQELReg_Extended | kQELReg_PEnd), kQELError_NoErr);
    EXPECT_EQ(record.nsub, 1u);
    QELRegFree(&record);
}

TEST_F(IMAPPatternLifecycle, AFailureFreesWhatWasCompiledAndReturnsTheEngineError)
{
    const struct {
        u32 index;
        const char* text;
        QELError expected;
    } kCases[] = {
        {0, "^(", -12544},
        {1, "^[a", -12545},
        {26, "^a{2,1}", -12542},
        {52, "^[[:nope:]]", -12548},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.index);
        imaptest::ReplacePatternText(c.index, c.text);
        EXPECT_EQ(QELProxyNewIMAP4InitializePatterns(), c.expected);
        EXPECT_TRUE(AllClear());
        imaptest::RestorePatternTexts();
    }
    // The set compiles again afterwards.
    ASSERT_EQ(QELProxyNewIMAP4InitializePatterns(), kQELError_NoErr);
}

TEST_F(IMAPPatternLifecycle, AFailureLeavesALabelledJournalNote)
{
    JournalRecorder journal;
    ASSERT_TRUE(journal.Start());
    const u64 top = QELDBG_PushJournal(QELDBG_NewNode("event", QELDBG_GetJournal()));
    imaptest::ReplacePatternText(12, "^(a|");
    const QELError err = QELProxyNewIMAP4InitializePatterns();
    QELDBG_PopJournal();
    journal.Stop();
    EXPECT_NE(err, kQELError_NoErr);

    const auto notes = journal.Named("here");
    ASSERT_EQ(notes.size(), 1u);
    const JournalRecord& note = journal.Node(notes[0]);
    EXPECT_EQ(note.parent, top);
    EXPECT_EQ(note.Text("label"), "ProxyLib error: imap1");
    EXPECT_EQ(note.Integer("qel-err"), err);
}

} // namespace
