// A decrypt run journalled at the "debug and data" level keeps the
// plaintext out of every node, and several runs share one key database
// from their own threads.
#include "mail/decrypt/decrypt_fixture.h"

#include "core/journal_recorder.h"
#include "core/log/log_levels.h"
#include "mail/process_runner.h"

#include <thread>
#include <vector>

namespace qeltest {
namespace {

constexpr char kMarker[] = "Quetzalcoatl";

class DecryptJournal : public DecryptTest {
protected:
    void SetUp() override
    {
        DecryptTest::SetUp();
        savedLevel_ = gGlobalLogLevel.load();
        ASSERT_TRUE(journal_.Start());
        gGlobalLogLevel.store(kQELProxyLogLevel_DebugData);
    }
    void TearDown() override
    {
        journal_.Stop();
        gGlobalLogLevel.store(savedLevel_);
        DecryptTest::TearDown();
    }

    JournalRecorder journal_;
    u8 savedLevel_ = 0;
};

TEST_F(DecryptJournal, NoNodeHoldsThePlaintext)
{
    const std::string body = "Before\r\n" + EncryptTo(std::string("Secret ") + kMarker + " words\r\n", {alice_}) +
                             "\r\n" + ClearSigned(std::string("Signed ") + kMarker + "\r\n");
    const PipelineOutcome outcome = RunPipeline({.message = TextMessage(body), .decryptKeyDB = alice_});
    ASSERT_EQ(outcome.error, 0);
    ASSERT_NE(outcome.output.find(std::string("Secret ") + kMarker), std::string::npos);
    EXPECT_FALSE(journal_.Named("DecryptMessage").empty());
    EXPECT_TRUE(journal_.Holds("Before"));  // the input was journalled
    EXPECT_FALSE(journal_.Holds(std::string("Secret ") + kMarker));
}

class DecryptThreads : public DecryptTest {};

TEST_F(DecryptThreads, RunsShareOneKeyDatabase)
{
    constexpr int kThreads = 8;
    std::vector<std::string> messages;
    for (int i = 0; i < kThreads; ++i)
        messages.push_back(TextMessage(EncryptTo("thread " + std::to_string(i) + " secret\r\n", {alice_})));
    std::vector<PipelineOutcome> outcomes(kThreads);
    const ScopedProcessSteps steps({.annotate = [](QELContext*, QELMailMessage*, u32) { return QELError{0}; }});
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            QELContext* context = nullptr;
            if (QELNewContext(kQELAPIVersion, &context) != 0)
                return;
            MailLibraryPipeline runner;
            for (int round = 0; round < 3; ++round)
                outcomes[i] = runner.Run(context, {.message = messages[i], .decryptKeyDB = alice_});
            QELFreeContext(context);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(outcomes[i].error, 0) << i;
        EXPECT_NE(outcomes[i].output.find("thread " + std::to_string(i) + " secret"), std::string::npos) << i;
    }
}

} // namespace
} // namespace qeltest
