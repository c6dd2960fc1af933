// The process-message pipeline, step by step: parse, drop a forged
// "decrypted" marker, check the integrity header, decrypt and verify,
// encrypt and sign, annotate, add footers, re-encode and hand out the bytes;
// then the summary event, and on every path the common end.
#include "mail/process/process_message.h"

#include "QELerrors.h"
#include "core/journal/journal.h"
#include "core/log/logging.h"
#include "mail/annotation_text/annotation_lines.h"
#include "mail/journal/mail_dumps.h"
#include "mail/process/process_events.h"
#include "mail/process/process_steps.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_journal.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"

#include <cstdlib>
#include <memory>

namespace {

constexpr char kDecryptedMarker[] = "X-QEL-Tesserand-Decrypted";
constexpr char kEncodingVersion[] = "X-QEL-Encoding-Version: 2.0.2\r\n\r\n";

struct MessageDeleter {
    void operator()(QELMailMessage* message) const { QELMailDeleteMessage(message); }
};

struct OptionListDeleter {
    void operator()(QELOptionList* list) const { QELFreeOptionList(list); }
};
using OptionListPtr = std::unique_ptr<QELOptionList, OptionListDeleter>;

// One run: its arguments, its steps and what it built.
struct Run {
    QELContext* context;
    const u8* data;
    u32 length;
    QELIOVec* output;
    QELMailProcessMessageOptions* options;
    QELMailProcessMessageResult* result;
    QELMailProcessSteps steps;
    std::unique_ptr<QELMailMessage, MessageDeleter> message;
    QELMailAnnotationSummary* summary = nullptr;
    u8 verified = 0;  // the integrity header verified

    // Raises the log event of a failing step and returns its error.
    QELError Fail(QELError error, u32 severity, const char* format)
    {
        QELMailRaiseLogEvent(context, options, severity, error, format, error);
        return error;
    }
};

// The extra list and the caller's own merged into one new list, the extra
// one first; none when neither is set. Both are read, not consumed.
QELError sMergeOptions(QELOptionList* extra, QELOptionList* own, OptionListPtr& merged)
{
    if (extra == nullptr && own == nullptr)
        return 0;
    QELOptionList* list = nullptr;
    const QELError error = QELBuildOptionList(&list, extra ? extra : QELONullOption, own ? own : QELONullOption,
                                              QELOLastOption);
    merged.reset(list);
    return error;
}

// Step 2: a tree over the caller's bytes, not copied.
QELError sParse(Run& run)
{
    QELMailMessage* message = nullptr;
    const QELError error = QELMailNewMessageFromData(run.context, run.data, run.length, nullptr, 0, &message);
    run.message.reset(message);
    if (error) {
        run.result->unparseable = 1;
        return run.Fail(error, kQELMailLogSeverity_Ordinary, "Error %d while decoding Internet message");
    }
    QELDBG_QELMailMIMEMessage(QELDBG_GetJournal(), message, run.data, run.length);
    return 0;
}

// Step 4. The integrity header is sender input: a value that cannot be
// checked only means "not verified", or any sender could make processing
// fail. Only running out of memory ends the run.
QELError sCheckIntegrity(Run& run)
{
    const QELError error =
        run.steps.alreadySpoofDetected(run.context, run.message.get(), run.options->micKey, &run.verified);
    if (error == 0)
        return 0;
    run.Fail(error, kQELMailLogSeverity_Ordinary, "Error %d while checking spoof header");
    run.verified = 0;
    return error == kQELError_OutOfMemory ? error : 0;
}

// Step 5.
QELError sDecrypt(Run& run)
{
    constexpr const char* kText = "error %d decrypting/verifying message";
    QELMailProcessMessageOptions* options = run.options;
    OptionListPtr merged;
    QELError error = sMergeOptions(options->extraDecodeOptions, options->decodeOptions, merged);
    if (error)
        return run.Fail(error, kQELMailLogSeverity_Critical, kText);
    QELMailDecryptAndVerifyOptions decrypt{};
    decrypt.keyDB = options->decryptKeyDB;
    decrypt.options = merged.get();
    decrypt.stripDecryptedMarker = 1;
    decrypt.addDecryptedMarker = 1;
    decrypt.skipSpoofDetection = run.verified || options->skipSpoofDetection;
    decrypt.allow8bit = 0;
    decrypt.spoofKey = nullptr;
    decrypt.eventProc = &QELMailRaiseSDKEvent;
    decrypt.userValue = options;
    decrypt.senderAddress = options->senderAddress;
    QELMailDecryptAndVerifyResult outcome{};
    error = run.steps.decryptAndVerify(run.context, run.message.get(), &decrypt,
                                       options->wantRecipientKeys ? &run.result->recipientKeySet : nullptr, &outcome);
    merged.reset();
    run.result->decryptChanged = outcome.changed;
    run.result->sawCrypto = outcome.sawCrypto;
    // From here on the tree holds plaintext, and the annotations that say so
    // are cleared by annotating and re-encoding: the mark keeps it out of
    // the journal until the tree is freed.
    if (outcome.changed)
        run.message->holdsDecryptedContent = true;
    if (error)
        return run.Fail(error, kQELMailLogSeverity_Critical, kText);
    error = run.steps.summarize(run.context, run.message.get(), &run.summary);
    // Later steps may replace or free the parts the entries came from.
    run.steps.clearSummaryParts(run.summary);
    return error ? run.Fail(error, kQELMailLogSeverity_Critical, kText) : 0;
}

// Step 6.
QELError sEncrypt(Run& run)
{
    constexpr const char* kText = "error %d encrypting and/or signing message";
    QELMailProcessMessageOptions* options = run.options;
    OptionListPtr merged;
    QELError error = sMergeOptions(options->extraEncodeOptions, options->encodeOptions, merged);
    if (error)
        return run.Fail(error, kQELMailLogSeverity_Critical, kText);
    QELMailEncryptAndSignOptions encrypt{};
    encrypt.encodeFormat = options->encodeFormat;
    encrypt.keySet = options->encryptKeySet;
    encrypt.signingKey = options->signingKey;
    encrypt.smimeSigner = options->smimeSigner;
    encrypt.deleteDecryptedMarker = 1;
    encrypt.skipIfSecured = 1;
    encrypt.allow8bit = 0;
    encrypt.options = merged.get();
    encrypt.signingOptions = nullptr;
    QELMailEncryptAndSignResult outcome{};
    error = run.steps.encryptAndSign(run.context, run.message.get(), &encrypt, &outcome);
    merged.reset();
    run.result->encryptChanged = outcome.changed;
    if (error)
        return run.Fail(error, kQELMailLogSeverity_Critical, kText);
    if (options->setFromToSigner && options->signingKey)
        (void)run.steps.setFromLineToKey(run.context, run.message.get(), options->signingKey,
                                         options->smimeSigner != nullptr);
    return 0;
}

// Steps 7 and 8. Before annotating, forged lines anywhere in the message's
// text are defused, not only in what the decrypt step produced: a sender's
// "* QEL Signed" must not stand beside the lines written here. A message
// whose integrity header verified was annotated by us already.
QELError sAnnotate(Run& run)
{
    constexpr const char* kText = "Error %d while annotating";
    const QELMailProcessMessageOptions* options = run.options;
    QELError error = 0;
    if ((options->annotationLevel & kQELMailAnnotationModeMask) != 0 && !run.verified && !options->skipSpoofDetection &&
        (error = QELMailScrubBeforeAnnotating(run.context, run.message.get(), nullptr)))
        return run.Fail(error, kQELMailLogSeverity_Ordinary, kText);
    error = run.steps.annotate(run.context, run.message.get(), options->annotationLevel);
    return error ? run.Fail(error, kQELMailLogSeverity_Ordinary, kText) : 0;
}

QELError sAddFooter(Run& run)
{
    const QELMailProcessMessageOptions* options = run.options;
    u8 appended = 0;
    const QELError error = run.steps.addTrailer(
        run.context, run.message.get(), reinterpret_cast<const u8*>(options->textFooter), options->textFooterLength,
        reinterpret_cast<const u8*>(options->htmlFooter), options->htmlFooterLength, &appended);
    if (error)
        return run.Fail(error, kQELMailLogSeverity_Ordinary, "Error %d while adding footer");
    // A message no body of which took a footer stays the caller's bytes.
    run.result->footerAdded = appended;
    return 0;
}

// Step 10: the rewritten message, encoded for transport, appended as one
// copy (the tree refers to the caller's bytes and is freed at the end).
QELError sWriteChanged(Run& run)
{
    constexpr const char* kText = "Error %d while encoding for Internet";
    const QELMailProcessMessageOptions* options = run.options;
    const u8 strict = options->encryptKeySet == nullptr && options->signingKey != nullptr &&
                      options->encodeFormat != kQELMailSecurityFormat_Partitioned;
    QELMailJournalNote("Message was changed, encoding for Internet", __LINE__);
    QELMailMessage* message = run.message.get();
    QELError error = 0;
    if (run.result->encryptChanged &&
        (error = QELMailAddHeadersFromData(run.context, QELMailPeekMessageHeaders(message),
                                           reinterpret_cast<const u8*>(kEncodingVersion),
                                           sizeof kEncodingVersion - 1, 0, 0)))
        return run.Fail(error, kQELMailLogSeverity_Ordinary, kText);
    if ((error = run.steps.encodeForInternet(run.context, message, 0, strict, 0)))
        return run.Fail(error, kQELMailLogSeverity_Ordinary, kText);
    QELIOVec written{};
    error = QELMailAppendMessageToIOVec(&written, message, 0, 1);
    if (!error && QELDBG_Procs() != nullptr)
        QELDBG_QELMailMIMEMessage(QELDBG_GetJournal(), message, written.count ? written.items[0].data : nullptr,
                                  written.count ? written.items[0].length : 0);
    if (!error)
        error = QELIOVecAppendIOVec(run.output, &written);
    QELFreeIOVecData(&written);
    return error;
}

QELError sProcess(Run& run)
{
    const QELMailProcessMessageOptions* options = run.options;
    QELMailProcessMessageResult* result = run.result;
    QELError error = sParse(run);
    if (error)
        return error;
    QELMailDeleteHeader(QELMailPeekMessageHeaders(run.message.get()), kDecryptedMarker);
    if ((error = sCheckIntegrity(run)))
        return error;
    if (options->decryptKeyDB != nullptr && (error = sDecrypt(run)))
        return error;
    if ((options->encryptKeySet != nullptr || options->signingKey != nullptr) && (error = sEncrypt(run)))
        return error;
    if (result->decryptChanged && (error = sAnnotate(run)))
        return error;
    if (options->addFooter && (error = sAddFooter(run)))
        return error;
    result->changed = result->decryptChanged || result->encryptChanged || result->footerAdded;
    // Step 11: an unchanged message goes out as the caller's own bytes.
    error = result->changed ? sWriteChanged(run)
                            : QELIOVecAppendData(run.output, run.data, run.length, kQELIOVecReference);
    if (error)
        return error;
    return QELMailRaiseSummaryEvent(run.context, options, run.summary);
}

} // namespace

QELError QELMailProcessMessage(QELContext* context, const u8* data, u32 length, QELIOVec* output,
                               QELMailProcessMessageOptions* options, QELMailProcessMessageResult** result)
{
    if (result != nullptr)
        *result = nullptr;
    if (context == nullptr || data == nullptr || output == nullptr || options == nullptr ||
        options->eventProc == nullptr || (options->wantRecipientKeys && result == nullptr))
        return QELProxyLogResult(kQELError_BadParameters, "QELMailProcessMessage");
    auto* record = static_cast<QELMailProcessMessageResult*>(std::calloc(1, sizeof(QELMailProcessMessageResult)));
    if (record == nullptr) {
        QELMailRaiseLogEvent(context, options, kQELMailLogSeverity_Ordinary, kQELError_OutOfMemory,
                             "Reporting error %d to application", kQELError_OutOfMemory);
        return kQELError_OutOfMemory;
    }
    if (result != nullptr)
        *result = record;
    Run run{context, data, length, output, options, record, QELMailProcessStepsInt(), nullptr};
    const QELError error = qelmail::Guard([&]() { return sProcess(run); });
    // The common end.
    if (error)
        QELMailRaiseLogEvent(context, options, kQELMailLogSeverity_Ordinary, error,
                             "Reporting error %d to application", error);
    if (record->unparseable)
        QELMailRaiseLogEvent(context, options, kQELMailLogSeverity_Ordinary, error,
                             "Leaving unparseable message alone.");
    if (result == nullptr)
        QELMailFreeProcessMessageResult(record);
    run.steps.freeSummary(run.summary);
    run.message.reset();
    return error;
}

QELError QELMailProcessMessageBuffer(QELContext* context, const u8* data, u32 length, u8** outBuffer,
                                     u32* outLength, QELMailProcessMessageOptions* options,
                                     QELMailProcessMessageResult** result)
{
    if (outBuffer != nullptr)
        *outBuffer = nullptr;
    if (outLength != nullptr)
        *outLength = 0;
    if (result != nullptr)
        *result = nullptr;
    if (context == nullptr || data == nullptr || outBuffer == nullptr || outLength == nullptr ||
        options == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailProcessMessageBuffer");
    const QELMailJournalScope scope("ProcessMessage");
    QELIOVec* vector = QELNewIOVec();
    if (vector == nullptr)
        return QELProxyLogResult(kQELError_OutOfMemory, "QELMailProcessMessageBuffer");
    QELError error = QELMailProcessMessage(context, data, length, vector, options, result);
    if (!error)
        error = QELIOVecClaimData(vector, outBuffer, outLength);
    QELFreeIOVec(vector);
    return error;
}
