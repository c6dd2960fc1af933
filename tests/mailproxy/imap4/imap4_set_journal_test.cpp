// The classic IMAP4 proxy's message sets and internal fetches in the debug
// journal: the named dump of a set, a set's sequence-set text, the notes of
// a refused internal fetch; and the same calls without the journal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/journal_recorder.h"
#include "mailproxy/imap4/imap4_fixture.h"
#include "mailproxy/imap4/imap4_message_sets.h"
#include "mailproxy/imap4/imap4_owned_set.h"
#include "mailproxy/imap4/imap4_shadow.h"
#include "mailproxy/imap4/imap4_shadow_store.h"

namespace {

using Numbers = imap4test::OwnedSet;

bool HasValue(const JournalRecord& node, const std::string& data)
{
    for (const JournalValue& value : node.values)
        if (value.data == data)
            return true;
    return false;
}

class ClassicIMAP4SetJournal : public ClassicIMAP4Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QELProxyLibSetDebugJournalPath(QEL_TEST_JOURNAL_LIBRARY), kQELError_NoErr);
        ClassicIMAP4Test::SetUp();
        ASSERT_TRUE(recorder.Attach());
    }
    void TearDown() override
    {
        ClassicIMAP4Test::TearDown();
        QELProxyLibSetDebugJournalPath(nullptr);
    }
    JournalRecorder recorder;
};

TEST_F(ClassicIMAP4SetJournal, NamedSetAndSequenceSetText)
{
    QELProxyIMAP4Context* imap = NewContext();
    const u64 parent = imap->mail.header.journalNode;
    ASSERT_NE(parent, 0u);
    Numbers set({9, 3, 7, 1, 2});
    const u64 node = QELDBG_QELProxyIMAP4IDMap(parent, set.root, "pending");
    ASSERT_NE(node, 0u);
    const std::vector<u64> dumps = recorder.Named("QELProxyTree");
    ASSERT_EQ(dumps.size(), 1u);
    const JournalRecord& dump = recorder.Node(dumps[0]);
    EXPECT_EQ(dump.parent, parent);
    EXPECT_EQ(dump.Text("name"), "pending");
    EXPECT_TRUE(HasValue(dump, "1 2 3 7 9 "));
    EXPECT_TRUE(dump.ended);

    QELDBG_MessageSet(parent, &set.root);
    EXPECT_EQ(recorder.Node(parent).Text("set"), "1:3,7,9");

    EXPECT_EQ(QELDBG_QELProxyIMAP4IDMap(0, set.root, "pending"), 0u);
    EXPECT_EQ(QELDBG_QELProxyIMAP4IDMap(parent, nullptr, "empty"), 0u);
    EXPECT_EQ(recorder.Named("QELProxyTree").size(), 1u);
}

TEST_F(ClassicIMAP4SetJournal, RefusedInternalFetchesLeaveTheirNotes)
{
    QELProxyIMAP4Context* imap = NewContext();
    ASSERT_EQ(QELProxyIMAP4AllocShadowMessages(&imap->shadow, 4, 0), kQELError_NoErr);
    QELProxyIMAP4MailboxMessage* record = nullptr;
    EXPECT_EQ(QELProxyIMAP4GetShadowMessage(imap, &record, 2, kQELProxyIMAP4Access_NoFetch),
              kQELError_InternalError);
    EXPECT_TRUE(recorder.Holds("Internal fetch required, but not allowed here!"));
    EXPECT_FALSE(recorder.Holds("Not prepared for recursive internal fetch!"));
    imap->internalFetchActive = 1;
    EXPECT_EQ(QELProxyIMAP4GetShadowMessage(imap, &record, 2, kQELProxyIMAP4Access_FetchWindow),
              kQELError_InternalError);
    EXPECT_TRUE(recorder.Holds("Not prepared for recursive internal fetch!"));
    imap->internalFetchActive = 0;
    EXPECT_EQ(host.ServerReceived(), "");
    // Every lookup left its record's node.
    EXPECT_EQ(recorder.Named("shadow-msg").size(), 2u);
}

TEST_F(ClassicIMAP4Test, SetViewsDoNothingWithoutTheJournal)
{
    ASSERT_EQ(QELDBG_Procs(), nullptr);
    Numbers set({1, 2});
    EXPECT_EQ(QELDBG_QELProxyIMAP4IDMap(1, set.root, "pending"), 0u);
    QELDBG_MessageSet(1, &set.root);
    QELProxyIMAP4Context* imap = NewContext();
    ASSERT_EQ(QELProxyIMAP4AllocShadowMessages(&imap->shadow, 1, 0), kQELError_NoErr);
    QELProxyIMAP4MailboxMessage* record = nullptr;
    EXPECT_EQ(QELProxyIMAP4GetShadowMessage(imap, &record, 1, kQELProxyIMAP4Access_NoFetch),
              kQELError_InternalError);
}

} // namespace
