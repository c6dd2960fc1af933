// With the journal library loaded, each hand-off is one "ProcessMessage"
// node of the journal.
#include <gtest/gtest.h>

#include "mail/process/pipeline_messages.h"
#include "mailproxy/mail_fixture.h"

namespace handofftest {
namespace {

class ProcessedMessageJournal : public MailJournalContextTest {};

TEST_F(ProcessedMessageJournal, EachHandOffIsOneProcessMessageNode)
{
    QELProxyMailProcessMessageOptions options;
    QELProxyMailInitProcessMessageOptions(&options);
    for (int run = 1; run <= 2; ++run) {
        QELIOVec* output = QELNewIOVec();
        ASSERT_EQ(QELProxyMailIOVecSetToProcessedMessage(proxy->get(), output,
                                                         reinterpret_cast<const u8*>(qeltest::kPlainMessage),
                                                         sizeof qeltest::kPlainMessage - 1, &options, nullptr,
                                                         nullptr, nullptr),
                  0);
        QELFreeIOVec(output);
        EXPECT_EQ(recorder.Named("ProcessMessage").size(), static_cast<size_t>(run));
    }
}

} // namespace
} // namespace handofftest
