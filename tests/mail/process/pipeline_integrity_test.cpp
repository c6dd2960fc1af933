// The pipeline with the real integrity check and summary: a MIC this
// system made lets the decrypt step skip the forged-line scrub, anything
// else does not, a header that cannot be checked is only reported, and the
// host's summary event carries what the decrypt step left on the parts.
#include "mail/annotate/annotation_records.h"
#include "mail/annotate/mic_keys.h"
#include "mail/annotate/part_annotation.h"
#include "mail/annotate/spoof_defence.h"
#include "mail/process/pipeline_fixture.h"
#include "mail/process/pipeline_messages.h"

#include <gmock/gmock.h>

namespace qeltest {
namespace {

using ::testing::ElementsAre;

class PipelineIntegrity : public PipelineTest {
protected:
    // kPlainMessage with a MIC by the fixture's key (or its look-alike).
    std::string WithMIC(const char* keyFile)
    {
        QELKeyDB* db = ImportSecretFixture(context_, keyFile);
        EXPECT_NE(db, nullptr);
        QELMailMessage* message = nullptr;
        EXPECT_EQ(QELMailNewMessageFromData(context_, reinterpret_cast<const u8*>(kPlainMessage),
                                            sizeof kPlainMessage - 1, nullptr, 1, &message),
                  0);
        EXPECT_EQ(QELMailAddSpoofDetectHeader(context_, message, FirstKeyOf(db)), 0);
        const u8* data = nullptr;
        u32 length = 0;
        EXPECT_EQ(QELMailPeekMessageData(message, &data, &length), 0);
        std::string text(reinterpret_cast<const char*>(data), length);
        QELMailDeleteMessage(message);
        QELFreeKeyDB(db);
        return text;
    }
};

TEST_F(PipelineIntegrity, OnlyOurOwnMICSkipsTheScrub)
{
    struct Case {
        const char* name;
        std::string message;
        u8 skip;
        std::vector<std::string> log;
    } const cases[] = {
        {"MIC by the key", WithMIC("alice.sec.asc"), 1, {}},
        {"MIC by another key", WithMIC("dave.sec.asc"), 0, {}},
        {"no MIC", kPlainMessage, 0, {}},
        {"malformed MIC", WithHeader("X-QEL-Tesserand-MIC: AAAA"), 0, {"1:Error -11478 while checking spoof header"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        u8 skipSeen = 9;
        StepOverrides overrides;
        overrides.decryptAndVerify = [&](QELContext*, QELMailMessage*, QELMailDecryptAndVerifyOptions* options,
                                         QELKeySet**, QELMailDecryptAndVerifyResult*) {
            skipSeen = options->skipSpoofDetection;
            return QELError{0};
        };
        const ScopedProcessSteps steps(overrides);
        const PipelineOutcome outcome =
            Run({.message = c.message, .decryptKeyDB = AliceKeyDB(), .micKey = AliceKey(), .readSummary = true});
        EXPECT_EQ(outcome.error, 0);
        EXPECT_EQ(skipSeen, c.skip);
        EXPECT_EQ(outcome.LogLines(), c.log);
        EXPECT_TRUE(outcome.outputIsInput);
        ASSERT_FALSE(outcome.events.empty());
        EXPECT_EQ(outcome.events.back().summary, "0 0 0:");  // nothing was decrypted or verified
    }
}

TEST_F(PipelineIntegrity, SummaryEventCarriesTheGroupsWithoutParts)
{
    StepOverrides overrides;
    overrides.decryptAndVerify = [&](QELContext* context, QELMailMessage* message, QELMailDecryptAndVerifyOptions*,
                                     QELKeySet**, QELMailDecryptAndVerifyResult*) {
        QELMailPart* top = QELMailPeekMessageTopPart(message);
        QELError error = QELMailSetPartAnnotation(context, QELMailPeekPartMultipartSubPart(top, 0),
                                                  SignedResult("Alice").get());
        if (!error)
            error = QELMailSetPartAnnotation(context, QELMailPeekPartMultipartSubPart(top, 1),
                                             SignedResult("Alice", 7, 1700000060).get());
        QELMailAnnotationPtr bad = SignedResult("Mallory", 9);
        bad->verified = 0;
        if (!error)
            error = QELMailSetPartAnnotation(context, QELMailPeekPartMultipartSubPart(top, 2), bad.get());
        return error;
    };
    const ScopedProcessSteps steps(overrides);
    const std::string message = "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                                "--b\r\n\r\none\r\n--b\r\n\r\ntwo\r\n--b\r\n\r\nthree\r\n--b--\r\n";
    const PipelineOutcome outcome = Run({.message = message, .decryptKeyDB = AliceKeyDB(), .readSummary = true});
    EXPECT_EQ(outcome.error, 0);
    ASSERT_EQ(outcome.Kinds(), "3");
    EXPECT_EQ(outcome.events[0].summary, "3 2 1: 1 1 2");
    EXPECT_TRUE(outcome.events[0].summaryPartsCleared);
}

} // namespace
} // namespace qeltest
