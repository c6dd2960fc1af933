// The driver of decryption and verification: the run's setup, the walk
// over the tree, the tidying of a changed message, and the rule that turns
// a swallowed part failure into the run's result.
#include "mail/decrypt/decrypt_message.h"

#include "QELerrors.h"
#include "core/journal/journal.h"
#include "core/log/logging.h"
#include "mail/address/message_addresses.h"
#include "mail/annotate/spoof_defence.h"
#include "mail/decrypt/decrypt_html_kinds.h"
#include "mail/decrypt/decrypt_records.h"
#include "mail/decrypt/decrypt_walk.h"
#include "mail/decrypt/decrypted_isolation.h"
#include "mail/decrypt/preserved_original.h"
#include "mail/decrypt/whole_parts.h"
#include "mail/edit/charset_tree.h"
#include "mail/edit/tree_edits.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_journal.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/walk/part_iterator.h"
#include "mail/walk/part_predicates.h"
#include "mail/walk/part_visitor.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kDecryptedMarker[] = "X-QEL-Tesserand-Decrypted";
constexpr char kDecryptedMarkerText[] = "X-QEL-Tesserand-Decrypted: TRUE\r\n\r\n";
static_assert(sizeof(kDecryptedMarkerText) - 1 == 35);

void sJournalOptions(const QELMailDecryptAndVerifyOptions* options)
{
    if (QELDBG_Procs() == nullptr)
        return;
    const u64 node = QELDBG_NewNode("decrypt-options", QELDBG_GetJournal());
    QELDBG_SetInteger(node, "strip-decrypted", options->stripDecryptedMarker);
    QELDBG_SetInteger(node, "add-decrypted", options->addDecryptedMarker);
    QELDBG_SetInteger(node, "skip-spoof", options->skipSpoofDetection);
    QELDBG_SetInteger(node, "allow-8bit", options->allow8bit);
    QELDBG_EndNode(node);
}

void sJournalResult(const QELMailDecryptAndVerifyResult* result)
{
    if (QELDBG_Procs() == nullptr)
        return;
    const u64 node = QELDBG_NewNode("decrypt-result", QELDBG_GetJournal());
    QELDBG_SetInteger(node, "msg-changed", result->changed);
    QELDBG_SetInteger(node, "was-encrypted", result->encrypted);
    QELDBG_SetInteger(node, "was-signed", result->isSigned);
    QELDBG_SetInteger(node, "qel-err", result->error);
    QELDBG_EndNode(node);
}

// The caller's sender, else the first mailbox of "From", else none.
QELError sSenderAddress(QELMailMessage* message, const char* given, char** sender)
{
    *sender = nullptr;
    if (given != nullptr) {
        *sender = strdup(given);
        return *sender != nullptr ? 0 : kQELError_OutOfMemory;
    }
    QELMIMEMessageMailbox* list = nullptr;
    if (QELMailGetMessageAddresses(message, "From", &list) != 0 || list == nullptr)
        return 0;
    QELError error = 0;
    if (list->address != nullptr && (*sender = strdup(list->address)) == nullptr)
        error = kQELError_OutOfMemory;
    QELMIMEMessageFreeMailboxList(list);
    return error;
}

// A message this system already annotated and sealed needs no scrubbing.
void sCheckIntegrityHeader(QELContext* context, QELMailMessage* message, QELMailDecryptAndVerifyOptions* options)
{
    if (options->skipSpoofDetection || options->spoofKey == nullptr)
        return;
    u8 verified = 0;
    if (QELMailAlreadySpoofDetected(context, message, options->spoofKey, &verified) == 0 && verified)
        options->skipSpoofDetection = 1;
}

QELError sTidyChangedMessage(QELContext* context, QELMailMessage* message, const QELMailDecryptAndVerifyOptions* options)
{
    QELError error = QELMailDeleteDoomedParts(QELMailPeekMessageTopPart(message));
    if (!error)
        error = QELMailIterateParts(QELMailPeekMessageTopPart(message), &sMakeQELExchHTMAttachmentInline, nullptr,
                                    kQELMailPartIterMaxDepth);
    if (error)
        return error;
    QELMailHeaders* headers = QELMailPeekMessageHeaders(message);
    if (options->addDecryptedMarker &&
        (error = QELMailAddHeadersFromData(context, headers, reinterpret_cast<const u8*>(kDecryptedMarkerText),
                                           sizeof(kDecryptedMarkerText) - 1, 0, 0)))
        return error;
    // The encrypting side's own bookkeeping means nothing once decrypted.
    QELMailDeleteHeader(headers, "X-QEL-Encoding-Format");
    QELMailDeleteHeader(headers, "X-QEL-MAPI-Encoding-Version");
    QELMailDeleteHeader(headers, "X-QEL-Encoding-Version");
    return 0;
}

// A UU-encoded body goes out as a plain RFC 822 body.
void sDropMIMEOfUUEncoded(QELMailMessage* message)
{
    QELMailDeleteHeader(QELMailPeekMessageHeaders(message), "MIME-Version");
    QELMailHeaders* top = QELMailPeekPartHeaders(QELMailPeekMessageTopPart(message));
    QELMailDeleteHeader(top, "Content-Type");
    QELMailDeleteHeader(top, "Content-Disposition");
    QELMailDeleteHeader(top, "Content-Transfer-Encoding");
}

// A swallowed part failure is the run's result only when nothing at all was
// decrypted or verified.
void sApplyDeferredError(QELMailDecryptAndVerifyResult* result, QELError& error)
{
    if (error != 0 || result->deferredError == 0)
        return;
    if (!result->encrypted && !result->isSigned) {
        error = result->deferredError;
        result->deferredError = 0;
    }
}

struct Run {
    QELMailDecryptAndVerifyContext context{};
    QELMailPart* preserved = nullptr;

    ~Run()
    {
        if (context.recipientKeySet != nullptr)
            QELFreeKeySet(context.recipientKeySet);
        free(context.senderAddress);
        QELMailDeletePart(preserved);
    }
};

QELError sWalkAndTidy(Run& run, QELMailMessage* message)
{
    QELMailDecryptAndVerifyContext& context = run.context;
    QELMailDecryptAndVerifyOptions* options = context.options;
    QELError error = sSenderAddress(message, options->senderAddress, &context.senderAddress);
    if (error)
        return error;
    sCheckIntegrityHeader(context.sdkContext, message, options);
    if (options->stripDecryptedMarker)
        QELMailDeleteHeader(QELMailPeekMessageHeaders(message), kDecryptedMarker);
    QELMailPart* top = QELMailPeekMessageTopPart(message);
    u8 changed = 0;
    error = sDecryptAndVerifyPart(&context, &top, &changed);
    context.result->changed = changed;
    if (error)
        return error;
    if (changed && ((error = sPromoteQELEMLParts(&context, message, context.senderAddress)) ||
                    (error = sTidyChangedMessage(context.sdkContext, message, options))))
        return error;
    if (context.result->encrypted && (error = sIsolateDecryptedContent(&context, message)))
        return error;
    return QELMailHomogenizeMessageCharsets(context.sdkContext, message);
}

QELError sRun(Run& run, QELMailMessage* message, QELKeySet** recipientKeySet)
{
    QELMailDecryptAndVerifyContext& context = run.context;
    QELMailDecryptAndVerifyResult* result = context.result;
    QELError error = QELContextGetMaxDecodeOutput(context.sdkContext, &context.outputBudget);
    if (!error)
        error = sNewPreservedOriginalPart(context.sdkContext, message, &run.preserved);
    if (!error)
        error = sWalkAndTidy(run, message);
    if (error)
        return error;
    if (run.preserved != nullptr && result->changed) {
        error = sAttachPreservedOriginalPart(context.sdkContext, message, run.preserved);
        if (!error)
            run.preserved = nullptr;
    }
    if (recipientKeySet != nullptr) {
        *recipientKeySet = context.recipientKeySet;
        context.recipientKeySet = nullptr;
    }
    if (result->changed && QELMailIsMessageUUEncoded(message))
        sDropMIMEOfUUEncoded(message);
    return error;
}

} // namespace

QELError QELMailDecryptAndVerifyMessage(QELContext* context, QELMailMessage* message,
                                        QELMailDecryptAndVerifyOptions* options, QELKeySet** recipientKeySet,
                                        QELMailDecryptAndVerifyResult* result)
{
    if (recipientKeySet != nullptr)
        *recipientKeySet = nullptr;
    if (message == nullptr || options == nullptr || result == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailDecryptAndVerifyMessage");
    QELMailJournalScope node("DecryptMessage");
    sJournalOptions(options);
    *result = QELMailDecryptAndVerifyResult{};
    Run run;
    run.context.sdkContext = context;
    run.context.options = options;
    run.context.result = result;
    QELError error = qelmail::Guard([&] { return sRun(run, message, recipientKeySet); });
    sApplyDeferredError(result, error);
    result->error = error;
    sJournalResult(result);
    return error ? QELProxyLogResult(error, "QELMailDecryptAndVerifyMessage") : 0;
}
