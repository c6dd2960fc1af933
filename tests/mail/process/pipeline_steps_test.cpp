// The pipeline's steps: each failure's text and severity, followed by the
// common end and nothing in the output; the order of steps and events of a
// full run; what each step is given; and the integrity check that only
// reports a header it cannot check.
#include "mail/process/pipeline_fixture.h"
#include "mail/process/pipeline_messages.h"

#include <gmock/gmock.h>

#include <cstring>
#include <functional>

namespace qeltest {
namespace {

using ::testing::ElementsAre;

class PipelineSteps : public PipelineTest {};

TEST_F(PipelineSteps, EachFailingStepReportsItsTextAndNothingIsSent)
{
    auto fail = [](QELError error) {
        return [error](auto&&...) { return error; };
    };
    auto changedThenFail = [](QELContext*, QELMailMessage*, QELMailDecryptAndVerifyOptions*, QELKeySet**,
                              QELMailDecryptAndVerifyResult* result) {
        result->changed = 1;
        result->sawCrypto = 1;
        return QELError{-11300};
    };
    struct Case {
        const char* name;
        std::function<void(StepOverrides&, PipelineInput&)> setUp;
        QELError error;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"integrity check out of memory",
         [&](StepOverrides& s, PipelineInput&) { s.alreadySpoofDetected = fail(kQELError_OutOfMemory); },
         kQELError_OutOfMemory, "1:Error -11999 while checking spoof header"},
        {"decode options",
         [&](StepOverrides&, PipelineInput& in) {
             in.decryptKeyDB = AliceKeyDB();
             in.decodeOptions = QELOEncryptToKeySet(nullptr);  // a list that fails every merge
         },
         kQELError_BadParameters, "2:error -12000 decrypting/verifying message"},
        {"decrypt step",
         [&](StepOverrides& s, PipelineInput& in) {
             in.decryptKeyDB = AliceKeyDB();
             s.decryptAndVerify = changedThenFail;
         },
         -11300, "2:error -11300 decrypting/verifying message"},
        {"summary",
         [&](StepOverrides& s, PipelineInput& in) {
             in.decryptKeyDB = AliceKeyDB();
             s.decryptAndVerify = &ChangingDecrypt;
             s.summarize = fail(kQELError_OutOfMemory);
         },
         kQELError_OutOfMemory, "2:error -11999 decrypting/verifying message"},
        {"encode options",
         [&](StepOverrides&, PipelineInput& in) {
             in.signingKey = AliceKey();
             in.extraEncodeOptions = QELOEncryptToKeySet(nullptr);
         },
         kQELError_BadParameters, "2:error -12000 encrypting and/or signing message"},
        {"partitioned encode refused",
         [&](StepOverrides&, PipelineInput& in) {
             in.encryptKeySet = AliceKeySet();
             in.encodeFormat = 'L';
             in.message = "From: a@example.com\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: text/plain; charset=\"a b\"\r\n\r\nhello\r\n";
         },
         kQELError_BadParameters, "2:error -12000 encrypting and/or signing message"},
        {"annotation step",
         [&](StepOverrides& s, PipelineInput& in) {
             in.decryptKeyDB = AliceKeyDB();
             s.decryptAndVerify = &ChangingDecrypt;
             s.summarize = &EmptySummary;
             s.annotate = fail(kQELError_CharsetConversion);
         },
         kQELError_CharsetConversion, "1:Error -11937 while annotating"},
        {"footer step",
         [&](StepOverrides& s, PipelineInput& in) {
             in.addFooter = true;
             in.textFooter = "footer";
             s.addTrailer = fail(kQELError_BadUTF8);
         },
         kQELError_BadUTF8, "1:Error -11952 while adding footer"},
        {"encoding for Internet",
         [&](StepOverrides& s, PipelineInput& in) {
             in.addFooter = true;
             s.addTrailer = &QuietTrailer;
             s.encodeForInternet = fail(-11980);
         },
         -11980, "1:Error -11980 while encoding for Internet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepOverrides overrides;
        PipelineInput input{.message = kPlainMessage};
        c.setUp(overrides, input);
        const ScopedProcessSteps steps(overrides);
        const PipelineOutcome outcome = Run(input);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_THAT(outcome.LogLines(),
                    ElementsAre(c.line, "1:Reporting error " + std::to_string(c.error) + " to application"));
        EXPECT_EQ(outcome.Kinds(), "1 1");  // no summary event after a failure
        EXPECT_EQ(outcome.events.at(0).error, c.error);
        EXPECT_EQ(outcome.segments, 0u);
        if (std::string(c.name) == "decrypt step") {
            // The decrypt step's flags are copied also after its error.
            EXPECT_TRUE(outcome.decryptChanged);
            EXPECT_TRUE(outcome.sawCrypto);
        }
    }
}

// A summary the test hands out: the pipeline must pass it on, clear its part
// references before anything else changes the tree, and free it.
QELMailAnnotationSummary* FakeSummary()
{
    static int storage;
    return reinterpret_cast<QELMailAnnotationSummary*>(&storage);
}

TEST_F(PipelineSteps, FullRunCallsEveryStepInOrderAndRaisesItsEvents)
{
    std::vector<std::string> trace;
    QELEvent sdkEvent{};
    sdkEvent.type = 12;
    QELError sdkAnswer = 0;
    StepOverrides overrides;
    overrides.alreadySpoofDetected = [&](QELContext*, QELMailMessage*, QELKeyDBObj*, u8* verified) {
        trace.push_back("check");
        *verified = 0;
        return QELError{0};
    };
    overrides.decryptAndVerify = [&](QELContext* context, QELMailMessage*, QELMailDecryptAndVerifyOptions* options,
                                     QELKeySet**, QELMailDecryptAndVerifyResult* result) {
        trace.push_back("decrypt");
        // A crypto-layer event goes to the caller, and its answer comes back.
        sdkAnswer = options->eventProc(context, &sdkEvent, options->userValue);
        result->changed = 1;
        return QELError{0};
    };
    overrides.summarize = [&](QELContext*, QELMailMessage*, QELMailAnnotationSummary** summary) {
        trace.push_back("summarize");
        *summary = FakeSummary();
        return QELError{0};
    };
    overrides.clearSummaryParts = [&](QELMailAnnotationSummary* summary) {
        trace.push_back(summary == FakeSummary() ? "forget parts" : "forget other");
    };
    overrides.freeSummary = [&](QELMailAnnotationSummary* summary) {
        trace.push_back(summary == FakeSummary() ? "free summary" : "free other");
    };
    overrides.encryptAndSign = [&](QELContext*, QELMailMessage*, const QELMailEncryptAndSignOptions*,
                                   QELMailEncryptAndSignResult* result) {
        trace.push_back("encrypt");
        result->changed = 1;
        return QELError{0};
    };
    overrides.setFromLineToKey = [&](QELContext*, QELMailMessage*, QELKeyDBObj*, u8) {
        trace.push_back("from line");
        return QELError{-1};  // ignored
    };
    overrides.annotate = [&](QELContext*, QELMailMessage*, u32 level) {
        trace.push_back("annotate " + std::to_string(level));
        return QELError{0};
    };
    overrides.addTrailer = [&](QELContext*, QELMailMessage*, const u8* text, u32 length, const u8* html,
                               u32 htmlLength) {
        trace.push_back("footer " + std::string(reinterpret_cast<const char*>(text), length) + " " +
                        std::string(reinterpret_cast<const char*>(html), htmlLength));
        return QELError{0};
    };
    overrides.encodeForInternet = [&](QELContext* context, QELMailMessage* message, u8 allow8bit, u8 strict,
                                      u8 fixASCII) {
        trace.push_back("encode " + std::to_string(allow8bit) + std::to_string(strict) + std::to_string(fixASCII));
        return QELMailEncodeMessageForInternet(context, message, allow8bit, strict, fixASCII);
    };
    const ScopedProcessSteps steps(overrides);
    const PipelineOutcome outcome = Run({.message = kPlainMessage,
                                         .decryptKeyDB = AliceKeyDB(),
                                         .signingKey = AliceKey(),
                                         .annotationLevel = 9,
                                         .addFooter = true,
                                         .textFooter = "plain",
                                         .htmlFooter = "<b>html</b>",
                                         .setFromToSigner = true,
                                         .sdkEventAnswer = 77});
    ASSERT_EQ(outcome.error, 0);
    EXPECT_THAT(trace, ElementsAre("check", "decrypt", "summarize", "forget parts", "encrypt", "from line",
                                   "annotate 9", "footer plain <b>html</b>", "encode 010", "free summary"));
    EXPECT_EQ(sdkAnswer, 77);
    EXPECT_EQ(outcome.Kinds(), "2 3");
    EXPECT_EQ(outcome.events.at(0).sdkEventType, 12u);
    EXPECT_TRUE(outcome.events.at(1).hasSummary);
    EXPECT_TRUE(outcome.changed && outcome.decryptChanged && outcome.encryptChanged && outcome.footerAdded);
    EXPECT_FALSE(outcome.outputIsInput);
    EXPECT_EQ(outcome.segments, 1u);
}

TEST_F(PipelineSteps, DecryptAndEncryptStepsGetTheirOptionsAsSpecified)
{
    QELMailDecryptAndVerifyOptions decrypt{};
    std::string senderSeen;
    bool keySetAsked = false;
    QELMailEncryptAndSignOptions encrypt{};
    int fromLineCalls = 0;
    u8 fromLineSMIME = 9;
    StepOverrides overrides;
    overrides.decryptAndVerify = [&](QELContext*, QELMailMessage*, QELMailDecryptAndVerifyOptions* options,
                                     QELKeySet** keySet, QELMailDecryptAndVerifyResult*) {
        decrypt = *options;
        senderSeen = options->senderAddress ? options->senderAddress : "<none>";
        keySetAsked = keySet != nullptr;
        // The caller owns what the step hands back.
        if (keySet) {
            EXPECT_EQ(QELNewOneKeySet(AliceKey(), keySet), 0);
        }
        return QELError{0};
    };
    overrides.summarize = &EmptySummary;
    overrides.encryptAndSign = [&](QELContext*, QELMailMessage*, const QELMailEncryptAndSignOptions* options,
                                   QELMailEncryptAndSignResult*) {
        encrypt = *options;
        return QELError{0};
    };
    overrides.setFromLineToKey = [&](QELContext*, QELMailMessage*, QELKeyDBObj*, u8 smime) {
        ++fromLineCalls;
        fromLineSMIME = smime;
        return QELError{0};
    };
    const ScopedProcessSteps steps(overrides);
    QELOptionList* list = nullptr;
    ASSERT_EQ(QELBuildOptionList(&list, QELODataIsASCII(1), QELOLastOption), 0);

    // Without option lists and without a wish for the recipients' keys.
    PipelineOutcome outcome = Run({.message = kPlainMessage,
                                   .decryptKeyDB = AliceKeyDB(),
                                   .encryptKeySet = AliceKeySet(),
                                   .signingKey = AliceKey(),
                                   .smimeSigner = AliceKey(),
                                   .encodeFormat = 'S',
                                   .senderAddress = "sender@example.com",
                                   .setFromToSigner = true});
    ASSERT_EQ(outcome.error, 0);
    EXPECT_EQ(decrypt.keyDB, AliceKeyDB());
    EXPECT_EQ(decrypt.options, nullptr);
    EXPECT_EQ(decrypt.stripDecryptedMarker, 1);
    EXPECT_EQ(decrypt.addDecryptedMarker, 1);
    EXPECT_EQ(decrypt.skipSpoofDetection, 0);
    EXPECT_EQ(decrypt.allow8bit, 0);
    EXPECT_EQ(decrypt.spoofKey, nullptr);
    EXPECT_NE(decrypt.eventProc, nullptr);
    EXPECT_EQ(senderSeen, "sender@example.com");
    EXPECT_FALSE(keySetAsked);
    EXPECT_EQ(encrypt.encodeFormat, static_cast<u32>('S'));
    EXPECT_EQ(encrypt.keySet, AliceKeySet());
    EXPECT_EQ(encrypt.signingKey, AliceKey());
    EXPECT_EQ(encrypt.smimeSigner, AliceKey());
    EXPECT_EQ(encrypt.deleteDecryptedMarker, 1);
    EXPECT_EQ(encrypt.skipIfSecured, 1);
    EXPECT_EQ(encrypt.allow8bit, 0);
    EXPECT_EQ(encrypt.options, nullptr);
    EXPECT_EQ(encrypt.signingOptions, nullptr);
    EXPECT_EQ(fromLineCalls, 1);
    EXPECT_EQ(fromLineSMIME, 1);

    // Either list of a pair gives a merged list; the recipients' keys reach
    // the result when asked for. The lists stay the caller's.
    for (bool extra : {true, false}) {
        PipelineInput input{.message = kPlainMessage,
                            .decryptKeyDB = AliceKeyDB(),
                            .signingKey = AliceKey(),
                            .wantRecipientKeys = true};
        (extra ? input.extraDecodeOptions : input.decodeOptions) = list;
        (extra ? input.encodeOptions : input.extraEncodeOptions) = list;
        outcome = Run(input);
        ASSERT_EQ(outcome.error, 0);
        EXPECT_NE(decrypt.options, nullptr);
        EXPECT_NE(decrypt.options, list);
        EXPECT_NE(encrypt.options, nullptr);
        EXPECT_NE(encrypt.options, list);
        EXPECT_TRUE(keySetAsked);
        EXPECT_NE(outcome.recipientKeySet, nullptr);
        EXPECT_EQ(fromLineCalls, 1);  // setFromToSigner is off
    }
    // Still usable: nothing consumed it.
    QELOptionList* again = nullptr;
    EXPECT_EQ(QELBuildOptionList(&again, list, QELOLastOption), 0);
    QELFreeOptionList(again);
    QELFreeOptionList(list);
}

TEST_F(PipelineSteps, IntegrityHeaderThatCannotBeCheckedCountsAsNotVerified)
{
    struct Case {
        const char* name;
        QELError check;
        u8 claimsVerified;
        bool callerSkips;
        bool decryptRuns;
        u8 skipSeen;
    } const cases[] = {
        {"check fails", -11478, 1, false, true, 0},
        {"check fails, caller skips", -11478, 1, true, true, 1},
        {"header verified", 0, 1, false, true, 1},
        {"not verified", 0, 0, false, true, 0},
        {"out of memory", kQELError_OutOfMemory, 0, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool decryptRan = false;
        u8 skipSeen = 9;
        QELKeyDBObj* keySeen = nullptr;
        StepOverrides overrides;
        overrides.alreadySpoofDetected = [&](QELContext*, QELMailMessage*, QELKeyDBObj* key, u8* verified) {
            keySeen = key;
            *verified = c.claimsVerified;
            return c.check;
        };
        overrides.decryptAndVerify = [&](QELContext*, QELMailMessage*, QELMailDecryptAndVerifyOptions* options,
                                         QELKeySet**, QELMailDecryptAndVerifyResult*) {
            decryptRan = true;
            skipSeen = options->skipSpoofDetection;
            return QELError{0};
        };
        overrides.summarize = &EmptySummary;
        const ScopedProcessSteps steps(overrides);
        const PipelineOutcome outcome = Run({.message = WithHeader("X-QEL-Tesserand-MIC: not base64 at all"),
                                             .decryptKeyDB = AliceKeyDB(),
                                             .micKey = AliceKey(),
                                             .skipSpoofDetection = c.callerSkips});
        EXPECT_EQ(keySeen, AliceKey());
        EXPECT_EQ(decryptRan, c.decryptRuns);
        if (c.decryptRuns) {
            EXPECT_EQ(skipSeen, c.skipSeen);
        }
        const std::string line = "1:Error " + std::to_string(c.check) + " while checking spoof header";
        if (c.check == 0) {
            EXPECT_EQ(outcome.error, 0);
            EXPECT_TRUE(outcome.LogLines().empty());
        } else if (c.decryptRuns) {
            EXPECT_EQ(outcome.error, 0);
            EXPECT_THAT(outcome.LogLines(), ElementsAre(line));
            EXPECT_TRUE(outcome.outputIsInput);
        } else {
            EXPECT_EQ(outcome.error, c.check);
            EXPECT_THAT(outcome.LogLines(),
                        ElementsAre(line, "1:Reporting error " + std::to_string(c.check) + " to application"));
        }
    }
}

} // namespace
} // namespace qeltest
