// Decrypted content stays out of the debug journal for the rest of the run,
// also after annotating and re-encoding cleared the annotations that said
// it was decrypted; the same body received in the clear is dumped at the
// "debug and data" level as before.
#include "core/journal_recorder.h"
#include "core/log/log_levels.h"
#include "mail/annotate/part_annotation.h"
#include "mail/journal/mail_dumps.h"
#include "mail/process/pipeline_fixture.h"
#include "mail/process/pipeline_messages.h"
#include "mail/tree/mail_annotation.h"

#include <cstring>

namespace qeltest {
namespace {

constexpr char kMarker[] = "Quetzalcoatl";

// The first leaf, which every message here has as its top part.
QELMailPart* Leaf(QELMailMessage* message)
{
    return QELMailPeekMessageTopPart(message);
}

// Puts the marker into the body as a decrypt run would: decrypted bytes
// with a result that records the decryption.
QELError sDecryptMarker(QELContext* context, QELMailMessage* message, QELMailDecryptAndVerifyOptions*, QELKeySet**,
                        QELMailDecryptAndVerifyResult* result)
{
    QELMailAnnotationPtr annotation(QELMailNewAnnotation());
    annotation->securityFormat = kQELMailSecurityFormat_OpenPGPMIME;
    annotation->encrypted = 1;
    std::string body = std::string("Decrypted ") + kMarker + " text\r\n";
    const QELError error = QELMailSetLeafPartDataCopy(context, Leaf(message), reinterpret_cast<u8*>(body.data()),
                                                      static_cast<u32>(body.size()), kQELIOVecReference, nullptr,
                                                      annotation.get(), 1);
    result->changed = 1;
    result->encrypted = 1;
    return error;
}

// As the annotation step ends: every result cleared, then the tree dumped
// and the body cached.
QELError sAnnotateAndClear(QELContext*, QELMailMessage* message, u32)
{
    QELMailClearPartAnnotations(QELMailPeekMessageTopPart(message), 1);
    QELDBG_QELMailMIMEPart(QELDBG_GetJournal(), QELMailPeekMessageTopPart(message));
    return QELMailCreatePartBodyCache(Leaf(message), 1);
}

// A footer step that reads the body through its caches and appends a line.
QELError sFooter(QELContext* context, QELMailMessage* message, const u8* text, u32 length, const u8*, u32)
{
    QELMailPart* leaf = Leaf(message);
    QELError error = QELMailCreatePartBodyCache(leaf, 1);
    if (!error)
        error = QELMailAppendLeafPartDataCopy(context, leaf, const_cast<u8*>(text), length, kQELIOVecReference,
                                              nullptr, nullptr, 1);
    QELDBG_QELMailMIMEPart(QELDBG_GetJournal(), leaf);
    return error;
}

class PipelineJournal : public PipelineTest {
protected:
    void SetUp() override
    {
        PipelineTest::SetUp();
        savedLevel_ = gGlobalLogLevel.load();
        ASSERT_TRUE(journal_.Start());
        gGlobalLogLevel.store(kQELProxyLogLevel_DebugData);
    }
    void TearDown() override
    {
        journal_.Stop();
        gGlobalLogLevel.store(savedLevel_);
        PipelineTest::TearDown();
    }

    JournalRecorder journal_;
    u8 savedLevel_ = 0;
};

TEST_F(PipelineJournal, DecryptedBodyIsWithheldThroughAnnotationFooterAndReencoding)
{
    const ScopedProcessSteps steps({.decryptAndVerify = &sDecryptMarker,
                                    .summarize = &EmptySummary,
                                    .annotate = &sAnnotateAndClear,
                                    .addTrailer = &sFooter});
    const PipelineOutcome outcome = Run({.message = kPlainMessage,
                                         .decryptKeyDB = AliceKeyDB(),
                                         .addFooter = true,
                                         .textFooter = "-- \r\nfooter\r\n"});
    ASSERT_EQ(outcome.error, 0);
    ASSERT_TRUE(outcome.decryptChanged && outcome.footerAdded);
    ASSERT_NE(outcome.output.find(kMarker), std::string::npos);
    // The run was journalled: the parsed message and the output, with
    // the re-encoding's body caches in between.
    EXPECT_GE(journal_.Named("mime-message").size(), 2u);
    EXPECT_FALSE(journal_.Named("CreateBodyCache").empty());
    EXPECT_TRUE(journal_.Holds("Hello Bob."));  // the input, before decryption
    EXPECT_FALSE(journal_.Holds(kMarker));
}

TEST_F(PipelineJournal, SameBodyReceivedInTheClearIsDumped)
{
    const ScopedProcessSteps steps({.addTrailer = &sFooter});
    const std::string message = std::string(kPlainMessage) + "In the clear " + kMarker + "\r\n";
    const PipelineOutcome outcome = Run({.message = message, .addFooter = true, .textFooter = "footer\r\n"});
    ASSERT_EQ(outcome.error, 0);
    EXPECT_TRUE(journal_.Holds(kMarker));

    // The buffer form runs inside its own journal node.
    QELMailProcessMessageOptions options{};
    options.eventProc = [](QELMailEvent*, void*) { return QELError{0}; };
    u8* buffer = nullptr;
    u32 length = 0;
    ASSERT_EQ(QELMailProcessMessageBuffer(context_, reinterpret_cast<const u8*>(message.data()),
                                          static_cast<u32>(message.size()), &buffer, &length, &options, nullptr),
              0);
    QELMailFree(buffer);
    EXPECT_EQ(journal_.Named("ProcessMessage").size(), 1u);
}

} // namespace
} // namespace qeltest
