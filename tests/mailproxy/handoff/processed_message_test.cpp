// QELProxyMailIOVecSetToProcessedMessage: how the host's options reach the
// mail library (seen through the pipeline's test seam), how the library's
// events reach the host, what a failed or unparseable message gives, and
// the refusal of bad arguments.
#include <gmock/gmock.h>

#include <cstring>

#include "mail/process/pipeline_messages.h"
#include "mail/process_step_seams.h"
#include "mailproxy/handoff/handoff_keys.h"
#include "mailproxy/mail_fixture.h"

namespace handofftest {
namespace {

using Options = QELProxyMailProcessMessageOptions;
using qeltest::ScopedProcessSteps;
using qeltest::StepOverrides;
using ::testing::HasSubstr;

// The hand-off's outputs, preset to values it must clear.
struct Outcome {
    QELError error = 0;
    std::string output;
    u32 segments = 0;
    bool byReference = false;
    u8 changed = 9;
    u8 sawCrypto = 9;
    QELKeySet* keys = reinterpret_cast<QELKeySet*>(uintptr_t{1});
};

class ProcessedMessage : public MailContextTest {
protected:
    void SetUp() override
    {
        MailContextTest::SetUp();
        keys = std::make_unique<FixtureKeys>(proxy->sdk());
        QELProxyMailInitProcessMessageOptions(&options);
        for (u32 type : {u32{kQELProxyEvent_SDKEvent}, u32{kQELProxyEvent_Error}, u32{kQELProxyEvent_MessageSummary}})
            host.OnEvent(type, [this](QELProxyEvent& event) { return Record(event); });
    }
    void TearDown() override
    {
        QELProxyMailFreeProcessMessageOptions(&options);
        keys.reset();
        MailContextTest::TearDown();
    }

    QELError Record(QELProxyEvent& event)
    {
        seen.push_back(event);
        if (event.type == kQELProxyEvent_Error)
            errorData.assign(reinterpret_cast<const char*>(event.data.error.data), event.data.error.length);
        if (event.type == kQELProxyEvent_SDKEvent)
            return sdkAnswer;
        return event.type == kQELProxyEvent_MessageSummary ? -77 : 0;  // answers the hand-off ignores
    }
    std::vector<u32> SeenTypes() const
    {
        std::vector<u32> types;
        for (const QELProxyEvent& event : seen)
            types.push_back(event.type);
        return types;
    }

    Outcome Process(const std::string& message, bool wantKeys = false)
    {
        Outcome out;
        QELIOVec* vector = QELNewIOVec();
        out.error = QELProxyMailIOVecSetToProcessedMessage(proxy->get(), vector,
                                                           reinterpret_cast<const u8*>(message.data()),
                                                           static_cast<u32>(message.size()), &options, &out.changed,
                                                           &out.sawCrypto, wantKeys ? &out.keys : nullptr);
        out.segments = vector->count;
        out.byReference = vector->count == 1 && vector->items[0].data == reinterpret_cast<const u8*>(message.data()) &&
                          vector->kinds[0] == kQELIOVecReference;
        for (u32 i = 0; i < vector->count; ++i)
            out.output.append(reinterpret_cast<const char*>(vector->items[i].data), vector->items[i].length);
        QELFreeIOVec(vector);
        return out;
    }

    std::unique_ptr<FixtureKeys> keys;
    Options options;
    std::vector<QELProxyEvent> seen;
    std::string errorData;
    QELError sdkAnswer = 0;
};

TEST_F(ProcessedMessage, UnchangedMessageComesBackAsTheCallersBytes)
{
    const Outcome out = Process(qeltest::kPlainMessage);
    EXPECT_EQ(out.error, 0);
    EXPECT_TRUE(out.byReference);
    EXPECT_EQ(out.output, qeltest::kPlainMessage);
    EXPECT_EQ(out.changed, 0);
    EXPECT_EQ(out.sawCrypto, 0);
    // The summary event comes, without summary, and its answer is ignored.
    EXPECT_EQ(SeenTypes(), std::vector<u32>{kQELProxyEvent_MessageSummary});
    EXPECT_EQ(seen[0].context, proxy->get());
    EXPECT_EQ(seen[0].data.messageSummary.summary, nullptr);

    // No bytes at all (a null message of length 0) is a message too.
    QELIOVec* vector = QELNewIOVec();
    EXPECT_EQ(QELProxyMailIOVecSetToProcessedMessage(proxy->get(), vector, nullptr, 0, &options, nullptr, nullptr,
                                                     nullptr),
              0);
    EXPECT_EQ(vector->count, 0u);
    QELFreeIOVec(vector);
}

TEST_F(ProcessedMessage, EncodeFormatAndFooterActionReachTheMailLibraryAsMapped)
{
    u32 format = 0;
    int trailers = 0;
    std::string footerSeen;
    StepOverrides steps;
    steps.encryptAndSign = [&](QELContext*, QELMailMessage*, const QELMailEncryptAndSignOptions* o,
                               QELMailEncryptAndSignResult*) {
        format = o->encodeFormat;
        return QELError{0};
    };
    steps.addTrailer = [&](QELContext*, QELMailMessage*, const u8* text, u32 length, const u8* html, u32 htmlLength) {
        ++trailers;
        footerSeen = std::string(reinterpret_cast<const char*>(text), length) + "|" +
                     std::string(reinterpret_cast<const char*>(html), htmlLength);
        return QELError{0};
    };
    const ScopedProcessSteps scope(steps);
    options.signingKey = keys->keyRef();
    for (const auto& [given, expected] : {std::pair<u8, u32>{0, 'L'}, {1, 'M'}, {2, 'S'}, {7, 'S'}, {255, 'S'}}) {
        options.encodeFormat = given;
        EXPECT_EQ(Process(qeltest::kPlainMessage).error, 0);
        EXPECT_EQ(format, expected) << int{given};
    }
    options.footer = reinterpret_cast<u8*>(strdup("plain footer"));
    options.footerSize = 5;
    options.htmlFooter = reinterpret_cast<u8*>(strdup("<p>html</p>"));
    options.htmlFooterSize = 11;
    for (const auto& [action, calls] : {std::pair<u8, int>{0, 0}, {1, 0}, {2, 1}, {3, 0}}) {
        trailers = 0;
        options.footerAction = action;
        EXPECT_EQ(Process(qeltest::kPlainMessage).error, 0);
        EXPECT_EQ(trailers, calls) << int{action};
    }
    EXPECT_EQ(footerSeen, "plain|<p>html</p>");
}

// The decrypt step sees the host's sender, spoof flag and lists, the
// integrity check the host's key, the annotation step the host's level; the
// recipients' keys are asked for exactly when the caller wants them.
TEST_F(ProcessedMessage, DecryptSideOptionsReachTheirSteps)
{
    QELMailDecryptAndVerifyOptions decrypt{};
    std::string sender;
    bool keysAsked = false;
    QELKeyDBObj* micKey = nullptr;
    u32 level = 99;
    StepOverrides steps;
    steps.alreadySpoofDetected = [&](QELContext*, QELMailMessage*, QELKeyDBObj* key, u8* verified) {
        micKey = key;
        *verified = 0;
        return QELError{0};
    };
    steps.decryptAndVerify = [&](QELContext*, QELMailMessage*, QELMailDecryptAndVerifyOptions* o, QELKeySet** set,
                                 QELMailDecryptAndVerifyResult* result) {
        decrypt = *o;
        sender = o->senderAddress != nullptr ? o->senderAddress : "<none>";
        keysAsked = set != nullptr;
        result->changed = 1;
        result->sawCrypto = 1;
        return QELError{0};
    };
    steps.summarize = &qeltest::EmptySummary;
    steps.annotate = [&](QELContext*, QELMailMessage*, u32 annotationLevel) {
        level = annotationLevel;
        return QELError{0};
    };
    const ScopedProcessSteps scope(steps);
    options.decryptKeyDB = keys->dbRef();
    options.spoofVerificationKey = keys->keyRef();
    options.senderAddress = strdup("sender@example.com");
    options.skipSpoofDetection = 1;
    options.annotationLevel = 3;

    Outcome out = Process(qeltest::kPlainMessage, false);
    EXPECT_EQ(out.error, 0);
    EXPECT_EQ(out.changed, 1);
    EXPECT_EQ(out.sawCrypto, 1);
    EXPECT_FALSE(out.byReference);
    EXPECT_FALSE(keysAsked);
    EXPECT_EQ(out.keys, reinterpret_cast<QELKeySet*>(uintptr_t{1})) << "an output not given is not written";
    EXPECT_EQ(sender, "sender@example.com");
    EXPECT_EQ(decrypt.skipSpoofDetection, 1);
    EXPECT_EQ(decrypt.keyDB, keys->db());
    EXPECT_EQ(decrypt.options, nullptr);
    EXPECT_EQ(micKey, keys->key());
    EXPECT_EQ(level, 3u);

    // The context's extra list and the message's own reach the step merged.
    QELOptionList* list = nullptr;
    ASSERT_EQ(QELBuildOptionList(&list, QELODataIsASCII(1), QELOLastOption), 0);
    ASSERT_EQ(QELProxyMailSetAdditionalDecryptVerifyOptions(proxy->get(), list), 0);
    out = Process(qeltest::kPlainMessage, true);
    EXPECT_EQ(out.error, 0);
    EXPECT_TRUE(keysAsked);
    EXPECT_EQ(out.keys, nullptr);
    EXPECT_NE(decrypt.options, nullptr);
    QELFreeOptionList(list);
}

// An unparseable message raises the error event with its bytes. Without
// encryption or signing it goes on as it came (0, nothing appended); with
// either it fails, so that it never goes out in the clear.
TEST_F(ProcessedMessage, UnparseableMessagePassesOnlyWhenNothingWasToBeSecured)
{
    const std::string deep = qeltest::TooDeepMessage();
    struct Case {
        const char* name;
        std::string message;
        bool keySet, signingKey;
        QELError error;
    };
    const Case cases[] = {
        {"no keys", deep, false, false, 0},
        {"key set", deep, true, false, kQELError_NestingLimit},
        {"signing key", deep, false, true, kQELError_NestingLimit},
        {"both", deep, true, true, kQELError_NestingLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QELProxyMailFreeProcessMessageOptions(&options);
        options.encryptKeySet = c.keySet ? keys->setRef() : nullptr;
        options.signingKey = c.signingKey ? keys->keyRef() : nullptr;
        seen.clear();
        errorData.clear();
        const Outcome out = Process(c.message, true);
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(out.segments, 0u);
        EXPECT_EQ(out.changed, 0);
        EXPECT_EQ(out.keys, nullptr);
        ASSERT_EQ(SeenTypes(), std::vector<u32>{kQELProxyEvent_Error});
        EXPECT_NE(seen[0].data.error.error, 0);
        EXPECT_EQ(errorData, c.message);
    }
}

// A run that fails after the decrypt step found the recipients' keys hands
// back none: the key set is released (LeakSanitizer would see it otherwise).
TEST_F(ProcessedMessage, FailedRunHandsBackNoKeySet)
{
    QELKeySet* handedOut = nullptr;
    StepOverrides steps;
    steps.decryptAndVerify = [&](QELContext*, QELMailMessage*, QELMailDecryptAndVerifyOptions*, QELKeySet** set,
                                 QELMailDecryptAndVerifyResult* result) {
        EXPECT_EQ(QELNewOneKeySet(keys->key(), set), 0);
        handedOut = *set;
        result->sawCrypto = 1;
        return QELError{kQELError_IntegrityCheckFailed};
    };
    const ScopedProcessSteps scope(steps);
    options.decryptKeyDB = keys->dbRef();
    const Outcome out = Process(qeltest::kPlainMessage, true);
    EXPECT_NE(handedOut, nullptr);
    EXPECT_EQ(out.error, kQELError_IntegrityCheckFailed);
    EXPECT_EQ(out.keys, nullptr);
    EXPECT_EQ(out.segments, 0u);
    EXPECT_EQ(out.changed, 0);
    EXPECT_EQ(out.sawCrypto, 1);
    ASSERT_EQ(SeenTypes(), std::vector<u32>{kQELProxyEvent_Error});
    EXPECT_EQ(seen[0].data.error.error, kQELError_IntegrityCheckFailed);
    EXPECT_EQ(errorData, qeltest::kPlainMessage);

    // The same keys after a successful run are the caller's.
    steps.decryptAndVerify = [&](QELContext*, QELMailMessage*, QELMailDecryptAndVerifyOptions*, QELKeySet** set,
                                 QELMailDecryptAndVerifyResult*) {
        EXPECT_EQ(QELNewOneKeySet(keys->key(), set), 0);
        return QELError{0};
    };
    steps.summarize = &qeltest::EmptySummary;
    const ScopedProcessSteps again(steps);
    const Outcome kept = Process(qeltest::kPlainMessage, true);
    EXPECT_EQ(kept.error, 0);
    ASSERT_NE(kept.keys, nullptr);
    QELFreeKeySet(kept.keys);
}

// The mail library's callback: log lines at both severities, the crypto
// layer's event with the host's answer returned to the decoder, and the
// summary whose answer is ignored.
TEST_F(ProcessedMessage, MailLibraryEventsBecomeLogLinesAndHostEvents)
{
    auto* summary = reinterpret_cast<QELMailAnnotationSummary*>(uintptr_t{0x5000});
    QELEvent sdkEvent{};
    sdkEvent.type = kQELEvent_Passphrase;
    QELError decoderGot = 1;
    StepOverrides steps;
    steps.decryptAndVerify = [&](QELContext* context, QELMailMessage*, QELMailDecryptAndVerifyOptions* o, QELKeySet**,
                                 QELMailDecryptAndVerifyResult*) {
        decoderGot = o->eventProc(context, &sdkEvent, o->userValue);
        return QELError{0};
    };
    steps.summarize = [&](QELContext*, QELMailMessage*, QELMailAnnotationSummary** made) {
        *made = summary;
        return QELError{0};
    };
    steps.clearSummaryParts = [](QELMailAnnotationSummary*) {};
    steps.freeSummary = [](QELMailAnnotationSummary*) {};
    const ScopedProcessSteps scope(steps);
    options.decryptKeyDB = keys->dbRef();
    sdkAnswer = kQELError_BadPassphrase;

    const Outcome out = Process(qeltest::kPlainMessage);
    EXPECT_EQ(out.error, 0) << "the summary's answer is ignored";
    EXPECT_EQ(decoderGot, kQELError_BadPassphrase);
    ASSERT_EQ(SeenTypes(), (std::vector<u32>{kQELProxyEvent_SDKEvent, kQELProxyEvent_MessageSummary}));
    EXPECT_EQ(seen[0].context, proxy->get());
    EXPECT_EQ(seen[0].data.sdkEvent.sdkContext, proxy->sdk());
    EXPECT_EQ(seen[0].data.sdkEvent.sdkEvent, &sdkEvent);
    EXPECT_EQ(seen[1].data.messageSummary.summary, summary);

    // Log lines: a critical one carries the code, an ordinary one is debug.
    StepOverrides failing;
    failing.decryptAndVerify = [](QELContext*, QELMailMessage*, QELMailDecryptAndVerifyOptions*, QELKeySet**,
                                  QELMailDecryptAndVerifyResult*) { return QELError{kQELError_IntegrityCheckFailed}; };
    const ScopedProcessSteps scope2(failing);
    entries.clear();
    EXPECT_EQ(Process(qeltest::kPlainMessage).error, kQELError_IntegrityCheckFailed);
    EXPECT_TRUE(Logged(kQELProxyLogLevel_Critical, "error -11302 decrypting/verifying message error=-11302"));
    EXPECT_TRUE(Logged(kQELProxyLogLevel_Debug, "Reporting error -11302 to application"));
    EXPECT_FALSE(Logged(kQELProxyLogLevel_Critical, "Reporting error"));
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// A host's message with LF line ends is read as if they were CR LF and comes
// back with LF (as the caller's own bytes when nothing changed); one with
// mixed line ends comes back in CR LF; what cannot be parsed is reported
// with the bytes as the host gave them.
TEST_F(ProcessedMessage, LineEndsComeBackInTheHostsForm)
{
    const std::string crlf = qeltest::kPlainMessage;
    const std::string lf = Replaced(crlf, "\r\n", "\n");
    const Outcome unchanged = Process(lf);
    EXPECT_EQ(unchanged.error, 0);
    EXPECT_TRUE(unchanged.byReference);
    EXPECT_EQ(unchanged.output, lf);

    // A footer changes the message: the same bytes as from the CR LF form,
    // with LF.
    options.footer = reinterpret_cast<u8*>(strdup("-- the footer"));
    options.footerSize = 13;
    options.footerAction = 2;
    const Outcome fromCRLF = Process(crlf);
    const Outcome fromLF = Process(lf);
    ASSERT_EQ(fromCRLF.error, 0);
    ASSERT_EQ(fromLF.error, 0);
    EXPECT_THAT(fromCRLF.output, HasSubstr("\r\n\r\n-- the footer"));
    EXPECT_EQ(fromLF.output, Replaced(fromCRLF.output, "\r\n", "\n"));
    EXPECT_EQ(fromLF.output.find('\r'), std::string::npos);
    EXPECT_EQ(fromLF.changed, 1);

    // Mixed (one bare LF, one bare CR): CR LF throughout, a copy.
    const std::string mixed = Replaced(Replaced(crlf, "Subject: Plan\r\n", "Subject: Plan\n"), "Hello", "\rHello");
    QELProxyMailFreeProcessMessageOptions(&options);
    const Outcome normalised = Process(mixed);
    EXPECT_EQ(normalised.error, 0);
    EXPECT_FALSE(normalised.byReference);
    EXPECT_EQ(normalised.output, Replaced(crlf, "Hello", "\r\nHello"));

    // Unparseable in LF form: nothing appended, the host's bytes reported.
    const std::string deep = Replaced(qeltest::TooDeepMessage(), "\r\n", "\n");
    seen.clear();
    const Outcome refused = Process(deep);
    EXPECT_EQ(refused.error, 0);
    EXPECT_EQ(refused.segments, 0u);
    ASSERT_EQ(SeenTypes(), std::vector<u32>{kQELProxyEvent_Error});
    EXPECT_EQ(errorData, deep);
}

TEST_F(ProcessedMessage, BadArgumentsChangeNothingAndRaiseNothing)
{
    HeaderOnlyContext other;
    QELIOVec* vector = QELNewIOVec();
    const u8* bytes = reinterpret_cast<const u8*>(qeltest::kPlainMessage);
    const u32 length = sizeof qeltest::kPlainMessage - 1;
    struct Case {
        const char* name;
        QELProxyContextRef context;
        QELIOVec* output;
        const u8* message;
        const Options* options;
    };
    const Case cases[] = {
        {"no context", nullptr, vector, bytes, &options},
        {"not a mail context", other.get(), vector, bytes, &options},
        {"no output", proxy->get(), nullptr, bytes, &options},
        {"no message but a length", proxy->get(), vector, nullptr, &options},
        {"no options", proxy->get(), vector, bytes, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        u8 changed = 9, sawCrypto = 9;
        QELKeySet* set = reinterpret_cast<QELKeySet*>(uintptr_t{1});
        EXPECT_EQ(QELProxyMailIOVecSetToProcessedMessage(c.context, c.output, c.message, length, c.options, &changed,
                                                         &sawCrypto, &set),
                  kQELError_BadParameters);
        EXPECT_EQ(changed, 0);
        EXPECT_EQ(sawCrypto, 0);
        EXPECT_EQ(set, nullptr);
        EXPECT_EQ(vector->count, 0u);
    }
    EXPECT_TRUE(seen.empty());
    QELFreeIOVec(vector);
}

} // namespace
} // namespace handofftest
