#include "mail/process_runner.h"

#include "support/external_tool.h"
#include "mail/mime_fixture.h"

#include "QELproxy.h"

#include <cstdlib>

namespace qeltest {

namespace {

struct RunState {
    PipelineOutcome* outcome;
    const PipelineInput* input;
};

// As a host reads it (include/QELproxy.h).
void sReadSummary(const QELMailAnnotationSummary& summary, PipelineEvent& seen)
{
    seen.summary = std::to_string(summary.count) + " " + std::to_string(summary.groupCount) + " " +
                   std::to_string(summary.imperfectCount) + ":";
    seen.summaryPartsCleared = true;
    for (u32 i = 0; i < summary.count; ++i) {
        seen.summary += " " + std::to_string(summary.entries[i].group);
        seen.summaryPartsCleared = seen.summaryPartsCleared && summary.entries[i].part == nullptr;
    }
}

QELError sRecord(QELMailEvent* event, void* userValue)
{
    auto* state = static_cast<RunState*>(userValue);
    PipelineEvent seen;
    seen.kind = event->kind;
    switch (event->kind) {
    case kQELMailEvent_Log:
        seen.text.assign(event->data.log.text, event->data.log.length);
        seen.severity = event->data.log.severity;
        seen.error = event->data.log.error;
        break;
    case kQELMailEvent_SDKEvent:
        seen.sdkEventType = event->data.sdkEvent.event ? event->data.sdkEvent.event->type : 0;
        break;
    case kQELMailEvent_Summary:
        seen.hasSummary = event->data.summary.summary != nullptr;
        if (seen.hasSummary && state->input->readSummary)
            sReadSummary(*event->data.summary.summary, seen);
        break;
    default:
        break;
    }
    state->outcome->events.push_back(seen);
    if (event->kind == kQELMailEvent_SDKEvent && state->input->onSDKEvent && event->data.sdkEvent.event)
        return state->input->onSDKEvent(event->data.sdkEvent.event);
    if (event->kind == kQELMailEvent_SDKEvent)
        return state->input->sdkEventAnswer;
    return event->kind == kQELMailEvent_Summary ? state->input->summaryAnswer : 0;
}

char* sFooter(const std::string& text)
{
    return text.empty() ? nullptr : const_cast<char*>(text.c_str());
}

} // namespace

std::vector<std::string> PipelineOutcome::LogLines() const
{
    std::vector<std::string> lines;
    for (const PipelineEvent& event : events)
        if (event.kind == kQELMailEvent_Log)
            lines.push_back(std::to_string(event.severity) + ":" + event.text);
    return lines;
}

std::string PipelineOutcome::Kinds() const
{
    std::string kinds;
    for (const PipelineEvent& event : events)
        kinds += (kinds.empty() ? "" : " ") + std::to_string(event.kind);
    return kinds;
}

PipelineOutcome MailLibraryPipeline::Run(QELContext* context, const PipelineInput& input)
{
    PipelineOutcome outcome;
    RunState state{&outcome, &input};
    QELMailProcessMessageOptions* options = nullptr;
    if ((outcome.error = QELMailNewProcessMessageOptions(&options)) != 0)
        return outcome;
    options->eventProc = &sRecord;
    options->userValue = &state;
    options->annotationLevel = input.annotationLevel;
    options->decryptKeyDB = input.decryptKeyDB;
    options->senderAddress = input.senderAddress.empty() ? nullptr : const_cast<char*>(input.senderAddress.c_str());
    options->extraEncodeOptions = input.extraEncodeOptions;
    options->encodeOptions = input.encodeOptions;
    options->extraDecodeOptions = input.extraDecodeOptions;
    options->decodeOptions = input.decodeOptions;
    options->encodeFormat = input.encodeFormat;
    options->encryptKeySet = input.encryptKeySet;
    options->signingKey = input.signingKey;
    options->smimeSigner = input.smimeSigner;
    options->micKey = input.micKey;
    options->addFooter = input.addFooter;
    options->textFooter = sFooter(input.textFooter);
    options->textFooterLength = static_cast<u32>(input.textFooter.size());
    options->htmlFooter = sFooter(input.htmlFooter);
    options->htmlFooterLength = static_cast<u32>(input.htmlFooter.size());
    options->wantRecipientKeys = input.wantRecipientKeys;
    options->skipSpoofDetection = input.skipSpoofDetection;
    options->setFromToSigner = input.setFromToSigner;

    const ReadOnlyBytes bytes(input.message);
    QELIOVec output{};
    QELMailProcessMessageResult* result = nullptr;
    outcome.error = QELMailProcessMessage(context, bytes.bytes(), static_cast<u32>(bytes.length()), &output,
                                          options, &result);
    // The fields were lent: the record goes with free() alone.
    std::free(options);
    outcome.segments = output.count;
    outcome.outputIsInput = output.count == 1 && output.items[0].data == bytes.bytes() &&
                            output.items[0].length == bytes.length() && output.kinds[0] == kQELIOVecReference;
    for (u32 i = 0; i < output.count; ++i)
        outcome.output.append(reinterpret_cast<const char*>(output.items[i].data), output.items[i].length);
    QELFreeIOVecData(&output);
    if (result != nullptr) {
        outcome.unparseable = result->unparseable;
        outcome.changed = result->changed;
        outcome.decryptChanged = result->decryptChanged;
        outcome.encryptChanged = result->encryptChanged;
        outcome.footerAdded = result->footerAdded;
        outcome.sawCrypto = result->sawCrypto;
        outcome.recipientKeySet.reset(result->recipientKeySet);
        QELMailFreeProcessMessageResult(result);
    }
    return outcome;
}

std::string ParseWithPythonEmail(const std::vector<std::string>& messages)
{
    // Length-prefixed messages on standard input; one line per failure out.
    static const char kProgram[] = R"(import email, email.policy, sys
data = sys.stdin.buffer.read()
at = 0
index = 0
while at < len(data):
    newline = data.index(b'\n', at)
    size = int(data[at:newline])
    raw = data[newline + 1:newline + 1 + size]
    at = newline + 1 + size
    try:
        message = email.message_from_bytes(raw, policy=email.policy.compat32)
        parts = 0
        for part in message.walk():
            parts += 1
            if not part.is_multipart():
                part.get_payload(decode=True)
        if parts == 0:
            print('message %d: no parts' % index)
    except Exception as error:
        print('message %d: %r' % (index, error))
    index += 1
print('checked %d' % index)
)";
    std::string input;
    for (const std::string& message : messages)
        input += std::to_string(message.size()) + "\n" + message;
    std::string output;
    const int status = RunPython(kProgram, input, output);
    const std::string expected = "checked " + std::to_string(messages.size()) + "\n";
    if (status != 0 || output != expected)
        return "python3 (status " + std::to_string(status) + "): " + output;
    return "";
}

} // namespace qeltest
