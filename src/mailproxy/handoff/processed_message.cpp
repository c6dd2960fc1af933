// QELProxyMailIOVecSetToProcessedMessage: the one call through which every
// mail proxy, and a host on a MsgWorkOnly context, hands a message to the
// mail library with the options the host chose.
#include <cstdlib>
#include <memory>
#include <span>

#include "core/entry_guard.h"
#include "core/log/logging.h"
#include "mail/process/process_message.h"
#include "mail/tree/mail_annotation.h"
#include "mail/tree/mail_journal.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/session_events.h"
#include "mailproxy/handoff/line_end_form.h"
#include "mailproxy/handoff/mail_event_mapping.h"

namespace {

using Options = QELProxyMailProcessMessageOptions;

u32 sEncodeFormat(u8 format)
{
    switch (format) {
    case 0: return kQELMailSecurityFormat_Partitioned;
    case 1: return kQELMailSecurityFormat_OpenPGPMIME;
    default: return kQELMailSecurityFormat_SMIME;
    }
}

// The mail library's record over the host's fields, all lent.
void sFill(QELMailProcessMessageOptions& lent, QELProxyMailContext& mail, const Options& options, bool wantKeys)
{
    lent.eventProc = &QELProxyMailHandleMailEvent;
    lent.userValue = &mail.header;
    lent.annotationLevel = options.annotationLevel;
    lent.decryptKeyDB = options.decryptKeyDB;
    lent.senderAddress = options.senderAddress;
    lent.extraEncodeOptions = mail.additionalEncodeOptions;
    lent.encodeOptions = options.encodeOptions;
    lent.extraDecodeOptions = mail.additionalDecodeOptions;
    lent.decodeOptions = options.decodeOptions;
    lent.encodeFormat = sEncodeFormat(options.encodeFormat);
    lent.encryptKeySet = options.encryptKeySet;
    lent.signingKey = options.signingKey;
    lent.smimeSigner = options.smimeSigner;
    lent.micKey = options.spoofVerificationKey;
    lent.addFooter = options.footerAction == 2 ? 1 : 0;
    lent.textFooter = reinterpret_cast<char*>(options.footer);
    lent.textFooterLength = options.footerSize;
    lent.htmlFooter = reinterpret_cast<char*>(options.htmlFooter);
    lent.htmlFooterLength = options.htmlFooterSize;
    lent.skipSpoofDetection = options.skipSpoofDetection;
    lent.setFromToSigner = options.setFromToSigner;
    lent.wantRecipientKeys = wantKeys ? 1 : 0;
}

struct Outputs {
    u8* changed;
    u8* sawCrypto;
    QELKeySet** recipientKeys;
};

// `given` is the message as the host handed it, for the error event; the
// library reads `message`.
QELError sProcess(QELProxyMailContext& mail, QELIOVec* output, const u8* message, u32 length, const Options& options,
                  const Outputs& out, std::span<const u8> given)
{
    const QELMailJournalScope scope("ProcessMessage");
    QELMailProcessMessageOptions* lent = nullptr;
    QELError err = QELMailNewProcessMessageOptions(&lent);
    QELMailProcessMessageResult* result = nullptr;
    if (err == 0) {
        sFill(*lent, mail, options, out.recipientKeys != nullptr);
        // The pipeline wants bytes even for an empty message.
        static const u8 kNoBytes = 0;
        err = QELMailProcessMessage(mail.header.sdkContext, message != nullptr ? message : &kNoBytes, length, output,
                                    lent, &result);
        // Every field is lent from the host's record or the context, which
        // keep their references: the record goes with free() alone, never
        // with QELMailClearProcessMessageOptions, which would release them.
        std::free(lent);
    }
    if (err == 0 && out.changed != nullptr && result != nullptr)
        *out.changed = result->changed;
    if (result != nullptr) {
        if (out.sawCrypto != nullptr)
            *out.sawCrypto = result->sawCrypto;
        if (out.recipientKeys != nullptr)
            *out.recipientKeys = result->recipientKeySet;
    }
    if (err != 0) {
        QELProxyMailSendErrorEvent(&mail.header, err, given.data(), static_cast<u32>(given.size()));
        if (out.recipientKeys != nullptr && *out.recipientKeys != nullptr) {
            QELFreeKeySet(*out.recipientKeys);
            *out.recipientKeys = nullptr;
        }
        // An unparseable message was not touched and goes on as it came;
        // but one that was to be encrypted or signed would then go out in
        // the clear, so that one fails.
        const bool secure = options.encryptKeySet != nullptr || options.signingKey != nullptr;
        if (result != nullptr && result->unparseable && !secure)
            err = 0;
    }
    QELMailFreeProcessMessageResult(result);
    return err;
}

// What the library made of the CR LF copy, in the host's form: a bare-LF
// message comes back with LF (itself when nothing changed), a mixed one in
// the CR LF form it was read in.
QELError sHandBack(QELIOVec* output, const QELIOVec& made, QELProxyMailLineEnds form, std::span<const u8> copy,
                   std::span<const u8> given)
{
    if (made.count == 0)
        return kQELError_NoErr;
    if (form == QELProxyMailLineEnds::kMixed)
        return QELIOVecAppendIOVecCopy(output, &made, 1);
    const bool unchanged =
        made.count == 1 && made.items[0].data == copy.data() && made.items[0].length == copy.size();
    if (unchanged)
        return QELIOVecAppendData(output, given.data(), static_cast<u32>(given.size()), kQELIOVecReference);
    return QELProxyMailAppendWithLF(output, made);
}

// The library reads CR LF only: any other message goes through a CR LF
// copy, made in one pass.
QELError sProcessInAnyForm(QELProxyMailContext& mail, QELIOVec* output, const u8* message, u32 length,
                           const Options& options, const Outputs& out)
{
    const std::span<const u8> given(message, message != nullptr ? length : 0);
    const QELProxyMailLineEnds form = QELProxyMailLineEndsOf(given);
    if (form == QELProxyMailLineEnds::kCRLF)
        return sProcess(mail, output, message, length, options, out, given);
    u32 copyLength = 0;
    std::unique_ptr<u8, decltype(&std::free)> copy(QELProxyMailCopyWithCRLF(given, &copyLength), &std::free);
    if (copy == nullptr)
        return QELProxyLogResult(kQELError_OutOfMemory, "QELProxyMailIOVecSetToProcessedMessage");
    QELIOVec made{};
    QELError err = sProcess(mail, &made, copy.get(), copyLength, options, out, given);
    if (err == kQELError_NoErr)
        err = sHandBack(output, made, form, {copy.get(), copyLength}, given);
    QELFreeIOVecData(&made);
    if (err != kQELError_NoErr && out.recipientKeys != nullptr && *out.recipientKeys != nullptr) {
        QELFreeKeySet(*out.recipientKeys);
        *out.recipientKeys = nullptr;
    }
    return err;
}

} // namespace

QELError QELProxyMailIOVecSetToProcessedMessage(QELProxyContextRef context, QELIOVec* output, const u8* message,
                                                u32 length, const QELProxyMailProcessMessageOptions* options,
                                                u8* changed, u8* sawCrypto, QELKeySet** recipientKeys)
{
    return qel::Guarded(kQELError_OutOfMemory, [&]() -> QELError {
        if (changed != nullptr)
            *changed = 0;
        if (sawCrypto != nullptr)
            *sawCrypto = 0;
        if (recipientKeys != nullptr)
            *recipientKeys = nullptr;
        QELProxyMailContext* mail = QELProxyMailContextOf(context);
        if (mail == nullptr || output == nullptr || options == nullptr || (message == nullptr && length > 0))
            return QELProxyLogResult(kQELError_BadParameters, "QELProxyMailIOVecSetToProcessedMessage");
        return sProcessInAnyForm(*mail, output, message, length, *options, {changed, sawCrypto, recipientKeys});
    });
}
