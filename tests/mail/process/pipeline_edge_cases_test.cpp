// The pipeline's own rules: an untouched message comes back by reference,
// arguments are checked before anything happens, an unparseable message is
// left alone, the summary's answer fails the call after the output was
// filled, the re-encoding is strict only for signing alone in the
// whole-message formats, and the two marker headers.
#include "support/failing_allocator.h"
#include "mail/process/pipeline_fixture.h"
#include "mail/process/pipeline_messages.h"

#include <gmock/gmock.h>

#include <cstdlib>

namespace qeltest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class PipelineEdgeCases : public PipelineTest {};
class PipelineBothRoads : public PipelineRoadTest {};
QEL_PIPELINE_ON_BOTH_ROADS(PipelineBothRoads);

TEST_P(PipelineBothRoads, MessageThatNeedsNothingComesBackAsTheCallersBytes)
{
    // A forged "decrypted" marker is deleted from the tree, but nothing
    // changed, so the message goes on as received, header included.
    for (const std::string& message : {std::string(kPlainMessage), WithHeader("X-QEL-Tesserand-Decrypted: TRUE")}) {
        const PipelineOutcome outcome = Run({.message = message});
        EXPECT_EQ(outcome.error, 0);
        EXPECT_TRUE(outcome.outputIsInput);
        EXPECT_EQ(outcome.output, message);
        EXPECT_FALSE(outcome.changed);
        EXPECT_FALSE(outcome.unparseable);
        EXPECT_EQ(outcome.Kinds(), "3");
        EXPECT_FALSE(outcome.events.at(0).hasSummary);
    }
}

// Counts events; the argument tests expect none.
QELError sCount(QELMailEvent*, void* userValue)
{
    ++*static_cast<int*>(userValue);
    return 0;
}

TEST_F(PipelineEdgeCases, BadArgumentsFailBeforeAnythingHappens)
{
    const u8* data = reinterpret_cast<const u8*>(kPlainMessage);
    const u32 length = sizeof kPlainMessage - 1;
    struct Case {
        const char* name;
        bool context, data, output, options, eventProc, resultPointer, wantKeys;
    } const cases[] = {
        {"no context", false, true, true, true, true, true, false},
        {"no data", true, false, true, true, true, true, false},
        {"no output", true, true, false, true, true, true, false},
        {"no options", true, true, true, false, true, true, false},
        {"no event callback", true, true, true, true, false, true, false},
        {"recipient keys without a result", true, true, true, true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int events = 0;
        QELMailProcessMessageOptions options{};
        options.eventProc = c.eventProc ? &sCount : nullptr;
        options.userValue = &events;
        options.wantRecipientKeys = c.wantKeys;
        QELIOVec output{};
        auto* stale = reinterpret_cast<QELMailProcessMessageResult*>(&options);
        QELMailProcessMessageResult* result = stale;
        QELError error = 0;
        {
            ScopedAllocationFailure noAllocation(1);
            error = QELMailProcessMessage(c.context ? context_ : nullptr, c.data ? data : nullptr, length,
                                          c.output ? &output : nullptr, c.options ? &options : nullptr,
                                          c.resultPointer ? &result : nullptr);
            EXPECT_FALSE(AllocationFailed());
        }
        EXPECT_EQ(error, kQELError_BadParameters);
        EXPECT_EQ(events, 0);
        EXPECT_EQ(output.count, 0u);
        if (c.resultPointer) {
            EXPECT_EQ(result, nullptr);
        }
    }
}

TEST_F(PipelineEdgeCases, BufferFormHandsOutOneStandardAllocatorCopy)
{
    int events = 0;
    QELMailProcessMessageOptions options{};
    options.eventProc = &sCount;
    options.userValue = &events;
    const u8* data = reinterpret_cast<const u8*>(kPlainMessage);
    u8* buffer = reinterpret_cast<u8*>(&events);  // stale values the call must clear
    u32 length = 99;
    // Missing required arguments: -12000 with the outputs cleared.
    EXPECT_EQ(QELMailProcessMessageBuffer(context_, data, sizeof kPlainMessage - 1, &buffer, &length, nullptr,
                                          nullptr),
              kQELError_BadParameters);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(QELMailProcessMessageBuffer(context_, data, sizeof kPlainMessage - 1, nullptr, &length, &options,
                                          nullptr),
              kQELError_BadParameters);
    EXPECT_EQ(events, 0);

    QELMailProcessMessageResult* result = nullptr;
    ASSERT_EQ(QELMailProcessMessageBuffer(context_, data, sizeof kPlainMessage - 1, &buffer, &length, &options,
                                          &result),
              0);
    ASSERT_NE(result, nullptr);
    EXPECT_FALSE(result->changed);
    EXPECT_NE(buffer, data);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), kPlainMessage);
    QELMailFree(buffer);
    QELMailFreeProcessMessageResult(result);

    // An unparseable message leaves the buffer empty.
    const std::string deep = TooDeepMessage();
    EXPECT_EQ(QELMailProcessMessageBuffer(context_, reinterpret_cast<const u8*>(deep.data()),
                                          static_cast<u32>(deep.size()), &buffer, &length, &options, nullptr),
              kQELError_NestingLimit);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, 0u);
}

TEST_F(PipelineEdgeCases, UnparseableMessageIsLeftAlone)
{
    const PipelineOutcome outcome = Run({.message = TooDeepMessage()});
    EXPECT_EQ(outcome.error, kQELError_NestingLimit);
    EXPECT_TRUE(outcome.unparseable);
    EXPECT_FALSE(outcome.changed);
    EXPECT_EQ(outcome.segments, 0u);
    EXPECT_THAT(outcome.LogLines(), ElementsAre("1:Error -12563 while decoding Internet message",
                                                "1:Reporting error -12563 to application",
                                                "1:Leaving unparseable message alone."));
    EXPECT_EQ(outcome.Kinds(), "1 1 1");
}

TEST_F(PipelineEdgeCases, FailingSummaryAnswerLeavesTheOutputInPlace)
{
    const PipelineOutcome outcome = Run({.message = kPlainMessage, .summaryAnswer = -42});
    EXPECT_EQ(outcome.error, -42);
    EXPECT_TRUE(outcome.outputIsInput);
    EXPECT_EQ(outcome.Kinds(), "3 1");
    EXPECT_THAT(outcome.LogLines(), ElementsAre("1:Reporting error -42 to application"));
}

TEST_F(PipelineEdgeCases, ReencodingIsStrictOnlyForSigningAloneInWholeMessageFormats)
{
    // A 7-bit line of 100 characters: only strict encoding (72 characters
    // at most) turns it into quoted-printable.
    const std::string message = std::string(kPlainMessage) + std::string(100, 'x') + "\r\n";
    const ScopedProcessSteps steps({.encryptAndSign = &ChangingEncrypt});
    struct Case {
        u32 format;
        bool keySet;
        bool strict;
    } const cases[] = {{'M', false, true}, {'S', false, true}, {'L', false, false}, {'M', true, false},
                       {'S', true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, static_cast<char>(c.format)) + (c.keySet ? " with key set" : " signing only"));
        const PipelineOutcome outcome = Run({.message = message,
                                             .encryptKeySet = c.keySet ? AliceKeySet() : nullptr,
                                             .signingKey = AliceKey(),
                                             .encodeFormat = c.format});
        ASSERT_EQ(outcome.error, 0);
        EXPECT_TRUE(outcome.changed);
        if (c.strict) {
            EXPECT_THAT(outcome.output, HasSubstr("Content-Transfer-Encoding: QUOTED-PRINTABLE\r\n"));
            EXPECT_THAT(outcome.output, Not(HasSubstr(std::string(100, 'x'))));
        } else {
            EXPECT_THAT(outcome.output, Not(HasSubstr("QUOTED-PRINTABLE")));
            EXPECT_THAT(outcome.output, HasSubstr(std::string(100, 'x') + "\r\n"));
        }
    }
}

TEST_F(PipelineEdgeCases, EncodingVersionOnlyWhenTheEncryptStepChangedTheMessage)
{
    const std::string forged = WithHeader("X-QEL-Tesserand-Decrypted: TRUE");
    struct Case {
        const char* name;
        StepOverrides steps;
        bool sign;
        bool footer;
        bool version;
    } cases[] = {
        {"encrypted", {.encryptAndSign = &ChangingEncrypt}, true, false, true},
        {"decrypted", {.decryptAndVerify = &ChangingDecrypt, .summarize = &EmptySummary, .annotate = &QuietAnnotate},
         false, false, false},
        {"footer", {.addTrailer = &QuietTrailer}, false, true, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedProcessSteps steps(c.steps);
        const PipelineOutcome outcome = Run({.message = forged,
                                             .decryptKeyDB = c.steps.decryptAndVerify ? AliceKeyDB() : nullptr,
                                             .signingKey = c.sign ? AliceKey() : nullptr,
                                             .addFooter = c.footer,
                                             .textFooter = "footer"});
        ASSERT_EQ(outcome.error, 0);
        EXPECT_TRUE(outcome.changed);
        EXPECT_EQ(HeaderCount(outcome.output, "X-QEL-Encoding-Version"), c.version ? 1 : 0);
        if (c.version) {
            EXPECT_THAT(outcome.output, HasSubstr("\r\nX-QEL-Encoding-Version: 2.0.2\r\n"));
        }
        // The forged marker goes with any rewrite.
        EXPECT_EQ(HeaderCount(outcome.output, "X-QEL-Tesserand-Decrypted"), 0);
    }
    // A version header of the sender's is replaced, not repeated.
    const ScopedProcessSteps steps({.encryptAndSign = &ChangingEncrypt});
    const PipelineOutcome outcome =
        Run({.message = WithHeader("X-QEL-Encoding-Version: 1.9"), .signingKey = AliceKey()});
    EXPECT_EQ(HeaderCount(outcome.output, "X-QEL-Encoding-Version"), 1);
    EXPECT_THAT(outcome.output, HasSubstr("X-QEL-Encoding-Version: 2.0.2\r\n"));
}

} // namespace
} // namespace qeltest
