// The end-to-end road through the mail library for tests: message bytes,
// keys and options in; output bytes, result flags and every event out. The
// runner interface is what the cases are written against; this file has
// the implementation over QELMailProcessMessage, with the message on
// read-only pages so that any write into the caller's bytes faults.
#pragma once

#include "mail/process/process_message.h"

#include "QELsdk.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qeltest {

// What the caller asks for. Keys and lists are lent for the run and stay
// the test's.
struct PipelineInput {
    std::string message{};
    QELKeyDB* decryptKeyDB = nullptr;
    QELKeySet* encryptKeySet = nullptr;
    QELKeyDBObj* signingKey = nullptr;
    QELKeyDBObj* smimeSigner = nullptr;
    QELKeyDBObj* micKey = nullptr;
    u32 encodeFormat = 'M';
    u32 annotationLevel = 0;
    std::string senderAddress{};  // empty: none
    QELOptionList* extraEncodeOptions = nullptr;
    QELOptionList* encodeOptions = nullptr;
    QELOptionList* extraDecodeOptions = nullptr;
    QELOptionList* decodeOptions = nullptr;
    bool addFooter = false;
    std::string textFooter{};
    std::string htmlFooter{};  // empty: none
    bool wantRecipientKeys = false;
    bool skipSpoofDetection = false;
    bool setFromToSigner = false;
    QELError summaryAnswer = 0;   // the answer to the summary event
    bool readSummary = false;     // read the summary through its public record
    QELError sdkEventAnswer = 0;  // the answer to every crypto-layer event
    // When set, answers the crypto-layer events instead (a passphrase, say).
    std::function<QELError(QELEvent*)> onSDKEvent{};
};

struct PipelineEvent {
    u32 kind = 0;
    std::string text;  // log events
    u32 severity = 0;
    QELError error = 0;
    u32 sdkEventType = 0;     // crypto-layer events
    bool hasSummary = false;  // summary event
    // With readSummary: "<count> <groups> <imperfect>: <group of each entry>",
    // and whether every entry's part had been cleared.
    std::string summary;
    bool summaryPartsCleared = false;
};

struct KeySetDeleter {
    void operator()(QELKeySet* set) const { QELFreeKeySet(set); }
};

struct PipelineOutcome {
    QELError error = 0;
    std::string output;
    u32 segments = 0;
    bool outputIsInput = false;  // one segment that refers to the input bytes
    bool unparseable = false;
    bool changed = false;
    bool decryptChanged = false;
    bool encryptChanged = false;
    bool footerAdded = false;
    bool sawCrypto = false;
    std::unique_ptr<QELKeySet, KeySetDeleter> recipientKeySet;
    std::vector<PipelineEvent> events;

    // The log events as "severity:text" lines, in order.
    std::vector<std::string> LogLines() const;
    // The kinds of all events, in order ("1 1 3").
    std::string Kinds() const;
};

class PipelineRunner {
public:
    virtual ~PipelineRunner() = default;
    virtual PipelineOutcome Run(QELContext* context, const PipelineInput& input) = 0;
};

// Over QELMailProcessMessage. The options record is filled with lent
// fields and released with free() alone, as the mail layer's hand-off does.
class MailLibraryPipeline : public PipelineRunner {
public:
    PipelineOutcome Run(QELContext* context, const PipelineInput& input) override;
};

// Parses every message with Python's email package and walks all its parts
// (decoding each payload); "" when all parse, else what went wrong.
std::string ParseWithPythonEmail(const std::vector<std::string>& messages);

} // namespace qeltest
