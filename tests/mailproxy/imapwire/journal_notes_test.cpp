// With the debug journal loaded, failing steps leave notes numbered from the
// caller's label base; a caller without a base leaves none.
#include "core/journal_recorder.h"
#include "mailproxy/imapwire/imap_wire_fixture.h"

#include <gtest/gtest.h>

namespace {

std::string Nested(int k)
{
    std::string message;
    for (int i = 0; i < k; ++i)
        message += "Content-Type: message/rfc822\r\n\r\n";
    return message + "\r\ntext\r\n";
}

TEST(ImapWireJournal, FailingStepsLeaveNumberedNotes)
{
    JournalRecorder recorder;
    ASSERT_TRUE(recorder.Start());
    const QELIMAPWireJournal base{"ProxyLib error: imap", 112};
    {
        ReadOnlyMessage view(Nested(100));
        QELIOVec out{};
        EXPECT_EQ(QELIMAPWireAppendBodyStructure(view.top(), true, &out, nullptr), kQELError_MIMEStructure);
        EXPECT_FALSE(recorder.Holds("ProxyLib error: imap"));
        EXPECT_EQ(QELIMAPWireAppendBodyStructure(view.top(), true, &out, &base), kQELError_MIMEStructure);
        EXPECT_EQ(QELIMAPWireAppendSection(&out, "1", kQELIMAPWireSectionNone, {}, 0, 0, view.top(), 42, &base),
                  kQELError_MIMEStructure);
        EXPECT_EQ(out.count, 0u);
    }
    std::vector<std::string> labels;
    for (u64 id : recorder.Named("here"))
        for (const JournalValue& value : recorder.Node(id).values)
            if (value.data.rfind("ProxyLib error: imap", 0) == 0)
                labels.push_back(value.data);
    recorder.Stop();
    ASSERT_EQ(labels.size(), 2u);
    for (const std::string& label : labels) {
        const int number = std::stoi(label.substr(std::string("ProxyLib error: imap").size()));
        EXPECT_GE(number, 112);
        EXPECT_LE(number, 169);
    }
    EXPECT_NE(labels[0], labels[1]);
}

} // namespace
