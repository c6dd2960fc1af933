// The MsgWorkOnly road: a proxy context, an options record filled as a host
// fills it, the hand-off, and the host's view of every event. Only the
// public headers' calls are used.
#include "mail/msg_work_only_runner.h"

#include "QELproxy.h"
#include "QELsdk.h"
#include "mail/mime_fixture.h"

#include <cstdlib>
#include <cstring>

namespace qeltest {

namespace {

struct HostState {
    PipelineOutcome* outcome;
    const PipelineInput* input;
    QELProxyContextRef context = nullptr;
    bool errorEvent = false;
};

QELError sHostEvent(QELProxyEvent* event, void* user)
{
    auto* state = static_cast<HostState*>(user);
    PipelineEvent seen;
    switch (event->type) {
    case kQELProxyEvent_SDKEvent:
        seen.kind = kQELMailEvent_SDKEvent;
        seen.sdkEventType = event->data.sdkEvent.sdkEvent ? event->data.sdkEvent.sdkEvent->type : 0;
        state->outcome->events.push_back(seen);
        if (state->input->onSDKEvent && event->data.sdkEvent.sdkEvent != nullptr)
            return state->input->onSDKEvent(event->data.sdkEvent.sdkEvent);
        return state->input->sdkEventAnswer;
    case kQELProxyEvent_MessageSummary:
        seen.kind = kQELMailEvent_Summary;
        seen.hasSummary = event->data.messageSummary.summary != nullptr;
        state->outcome->events.push_back(seen);
        return 0;
    case kQELProxyEvent_Error:
        state->errorEvent = true;
        return 0;
    default:
        return 0;
    }
}

// The context's log entries as the mail library's log events.
QELError sLogEntry(QELProxyEvent* event, void* user)
{
    auto* state = static_cast<HostState*>(user);
    if (event->type != kQELProxyEvent_Log || event->context != state->context)
        return 0;
    PipelineEvent seen;
    seen.kind = kQELMailEvent_Log;
    seen.text.assign(event->data.log.text, event->data.log.length);
    seen.severity = event->data.log.level == kQELProxyLogLevel_Critical ? kQELMailLogSeverity_Critical
                                                                       : kQELMailLogSeverity_Ordinary;
    if (seen.severity == kQELMailLogSeverity_Critical) {
        const size_t tail = seen.text.rfind(" error=");
        if (tail != std::string::npos) {
            seen.error = std::atoi(seen.text.c_str() + tail + 7);
            seen.text.resize(tail);
        }
    }
    state->outcome->events.push_back(seen);
    return 0;
}

u8 sFormat(u32 format)
{
    return format == 'L' ? 0 : format == 'M' ? 1 : 2;
}

// A persistent copy, as a host hands a list over to the record.
QELOptionList* sListCopy(QELOptionList* list)
{
    QELOptionList* copy = nullptr;
    if (list != nullptr) {
        EXPECT_EQ(QELBuildOptionList(&copy, list, QELOLastOption), 0);
    }
    return copy;
}

// The key with a reference on its database for the record to own.
QELKeyDBObj* sKeyRef(QELKeyDBObj* key)
{
    if (key != nullptr) {
        EXPECT_EQ(QELIncKeyDBRefCount(QELPeekKeyDBObjKeyDB(key)), 0);
    }
    return key;
}

u8* sBytes(const std::string& text)
{
    if (text.empty())
        return nullptr;
    auto* copy = static_cast<u8*>(std::malloc(text.size()));
    std::memcpy(copy, text.data(), text.size());
    return copy;
}

void sFill(QELProxyMailProcessMessageOptions& options, const PipelineInput& input)
{
    QELProxyMailInitProcessMessageOptions(&options);
    options.action = 1;
    options.encodeFormat = sFormat(input.encodeFormat);
    if (input.encryptKeySet != nullptr && QELIncKeySetRefCount(input.encryptKeySet) == 0)
        options.encryptKeySet = input.encryptKeySet;
    options.signingKey = sKeyRef(input.signingKey);
    options.smimeSigner = sKeyRef(input.smimeSigner);
    if (input.decryptKeyDB != nullptr && QELIncKeyDBRefCount(input.decryptKeyDB) == 0)
        options.decryptKeyDB = input.decryptKeyDB;
    options.encodeOptions = sListCopy(input.encodeOptions);
    options.decodeOptions = sListCopy(input.decodeOptions);
    options.footerAction = input.addFooter ? 2 : 0;
    options.footer = sBytes(input.textFooter);
    options.footerSize = static_cast<u32>(input.textFooter.size());
    options.htmlFooter = sBytes(input.htmlFooter);
    options.htmlFooterSize = static_cast<u32>(input.htmlFooter.size());
    options.skipSpoofDetection = input.skipSpoofDetection;
    options.setFromToSigner = input.setFromToSigner;
    options.spoofVerificationKey = sKeyRef(input.micKey);
    options.senderAddress = input.senderAddress.empty() ? nullptr : strdup(input.senderAddress.c_str());
    options.annotationLevel = input.annotationLevel;
}

} // namespace

MsgWorkOnlyPipeline::MsgWorkOnlyPipeline()
{
    started_ = QELProxyLibInit() == kQELError_NoErr;
    EXPECT_TRUE(started_);
}

MsgWorkOnlyPipeline::~MsgWorkOnlyPipeline()
{
    if (started_)
        QELProxyLibCleanup();
}

PipelineOutcome MsgWorkOnlyPipeline::Run(QELContext* context, const PipelineInput& input)
{
    PipelineOutcome outcome;
    HostState state{&outcome, &input};
    if ((outcome.error = QELProxyNewContext(context, kQELProxyService_MsgWorkOnly, &sHostEvent, &state,
                                            &state.context)) != 0)
        return outcome;
    QELProxySetLogLevel(state.context, kQELProxyLogLevel_Debug);
    if (input.extraEncodeOptions != nullptr) {
        EXPECT_EQ(QELProxyMailSetAdditionalEncryptAndSignOptions(state.context, input.extraEncodeOptions), 0);
    }
    if (input.extraDecodeOptions != nullptr) {
        EXPECT_EQ(QELProxyMailSetAdditionalDecryptVerifyOptions(state.context, input.extraDecodeOptions), 0);
    }
    QELProxyMailProcessMessageOptions options;
    sFill(options, input);

    const QELProxyEventHandlerProc previousLog = QELProxyPeekLoggingEventHandler();
    void* previousUser = QELProxyPeekLoggingUserValue();
    QELProxyLibSetLoggingEventHandler(&sLogEntry, &state);
    const ReadOnlyBytes bytes(input.message);
    QELIOVec* output = QELNewIOVec();
    u8 changed = 0, sawCrypto = 0;
    QELKeySet* keys = nullptr;
    outcome.error = QELProxyMailIOVecSetToProcessedMessage(state.context, output, bytes.bytes(),
                                                           static_cast<u32>(bytes.length()), &options, &changed,
                                                           &sawCrypto, input.wantRecipientKeys ? &keys : nullptr);
    QELProxyLibSetLoggingEventHandler(previousLog, previousUser);

    outcome.segments = output->count;
    outcome.outputIsInput = output->count == 1 && output->items[0].data == bytes.bytes() &&
                            output->items[0].length == bytes.length() && output->kinds[0] == kQELIOVecReference;
    for (u32 i = 0; i < output->count; ++i)
        outcome.output.append(reinterpret_cast<const char*>(output->items[i].data), output->items[i].length);
    QELFreeIOVec(output);
    outcome.changed = changed;
    outcome.sawCrypto = sawCrypto;
    outcome.recipientKeySet.reset(keys);
    outcome.unparseable = state.errorEvent && outcome.error == 0;
    QELProxyMailFreeProcessMessageOptions(&options);
    QELProxyFreeContext(state.context);
    return outcome;
}

} // namespace qeltest
