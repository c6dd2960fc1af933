// The driver that secures an outgoing mail tree in place: what to do, the
// pre-processing of already secured content, the format, the library's
// headers and the final clean-up.
#include "mail/encrypt/encrypt_message.h"
#include "mail/encrypt/encrypt_preprocess.h"
#include "mail/encrypt/part_encoders.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/edit/transfer_encoding_choice.h"
#include "mail/edit/tree_edits.h"
#include "mail/secure/secured_parts.h"
#include "mail/tree/mail_annotation.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"

#include <string_view>

namespace {

constexpr std::string_view kEmptyMessageText = "Content-Type: text/plain\r\n\r\n\r\n";

struct Plan {
    QELKeySet* keySet = nullptr;  // only a set that holds keys
    bool encrypt = false;
    bool sign = false;
};

QELError sSetFormatHeader(QELContext* context, QELMailPart* top, const char* value)
{
    QELMailMessage* message = QELMailPeekPartMessage(top);
    if (message == nullptr)
        return kQELError_BadParameters;
    return QELMailSetHeaderValue(context, QELMailPeekMessageHeaders(message), "X-QEL-Encoding-Format", value, 0);
}

QELError sSecureOpenPGPMIME(QELContext* context, QELMailMessage* message, const QELMailEncryptAndSignOptions* options,
                            const Plan& plan, QELMailEncryptAndSignResult* result)
{
    QELMailPart* top = QELMailPeekMessageTopPart(message);
    QELError error = QELMailEncryptAndSignPartQELMIME(context, plan.keySet, options->signingKey, options->options,
                                                      options->signingOptions, &top);
    if (error)
        return error;
    result->changed = 1;
    return sSetFormatHeader(context, top, "MIME");
}

QELError sSecurePartitioned(QELContext* context, QELMailMessage* message, const QELMailEncryptAndSignOptions* options,
                            const Plan& plan, QELMailEncryptAndSignResult* result)
{
    QELMailPart* top = QELMailPeekMessageTopPart(message);
    u32 attachments = 0;
    u32 messages = 0;
    u32 htmls = 0;
    const QELError error = QELMailEncryptAndSignPartPartitioned(context, plan.keySet, options->signingKey,
                                                                options->options, options->signingOptions,
                                                                &attachments, &messages, &htmls, &result->changed,
                                                                &top);
    if (error)
        return error;
    (void)sSetFormatHeader(context, top, "Partitioned");
    return 0;
}

// Step 5: by format. 'L' content that already holds secured parts is
// secured whole, as 'M'.
QELError sSecure(QELContext* context, QELMailMessage* message, const QELMailEncryptAndSignOptions* options,
                 const Plan& plan, QELMailEncryptAndSignResult* result)
{
    switch (options->encodeFormat) {
    case kQELMailSecurityFormat_Partitioned: {
        u8 secured = 0;
        if (QELError error = QELMailIsPartSecured(QELMailPeekMessageTopPart(message), 1, 1, &secured))
            return error;
        if (!secured)
            return sSecurePartitioned(context, message, options, plan, result);
        return sSecureOpenPGPMIME(context, message, options, plan, result);
    }
    case kQELMailSecurityFormat_OpenPGPMIME: return sSecureOpenPGPMIME(context, message, options, plan, result);
    case kQELMailSecurityFormat_SMIME: {
        QELMailPart* top = QELMailPeekMessageTopPart(message);
        const QELError error = QELMailEncryptAndSignPartSMIME(context, plan.keySet, options->signingKey,
                                                              options->smimeSigner, options->options,
                                                              options->signingOptions, &top);
        if (!error)
            result->changed = 1;
        return error;
    }
    default: return kQELError_BadParameters;
    }
}

// Step 6.
QELError sMarkChanged(QELContext* context, QELMailMessage* message, const Plan& plan,
                      const QELMailEncryptAndSignOptions* options, QELMailEncryptAndSignResult* result)
{
    result->encrypted = plan.encrypt;
    result->isSigned = plan.sign;
    (void)QELMailSetHeaderValue(context, QELMailPeekMessageHeaders(message), "X-QEL-Encoding-Version", "2.0.2", 0);
    return QELMailEncodePartForInternet(context, QELMailPeekMessageTopPart(message), options->allow8bit, 1, 0);
}

// Step 7: doomed parts go; a message never leaves without content.
QELError sCleanUp(QELContext* context, QELMailMessage* message)
{
    if (QELMailPart* top = QELMailPeekMessageTopPart(message)) {
        if (QELError error = QELMailDeleteDoomedParts(top))
            return error;
    }
    if (QELMailPeekMessageTopPart(message) != nullptr)
        return 0;
    QELMailAnnotation none{};
    none.securityFormat = kQELMailSecurityFormat_None;
    QELMailPart* empty = nullptr;
    const QELError error =
        QELMailNewPartFromData(context, reinterpret_cast<const u8*>(kEmptyMessageText.data()),
                               static_cast<u32>(kEmptyMessageText.size()), &none, 0, &empty);
    if (error)
        return error;
    QELMailSetMessageTopPart(message, empty);
    return 0;
}

QELError sRun(QELContext* context, QELMailMessage* message, const QELMailEncryptAndSignOptions* options,
              QELMailEncryptAndSignResult* result)
{
    Plan plan;
    u32 keys = 0;
    plan.encrypt = options->keySet != nullptr && QELCountKeys(options->keySet, &keys) == 0 && keys > 0;
    plan.keySet = plan.encrypt ? options->keySet : nullptr;
    plan.sign = options->signingKey != nullptr;
    if (options->deleteDecryptedMarker)
        (void)QELMailDeleteHeader(QELMailPeekMessageHeaders(message), "X-QEL-Tesserand-Decrypted");
    if (plan.encrypt || plan.sign) {
        const u32 format = options->encodeFormat;
        if (QELMailPeekMessageTopPart(message) == nullptr ||
            (format != kQELMailSecurityFormat_Partitioned && format != kQELMailSecurityFormat_OpenPGPMIME &&
             format != kQELMailSecurityFormat_SMIME))
            return kQELError_BadParameters;
        u8 secured = 0;
        u8 deleted = 0;
        // Signed content counts as secured only when nothing is to be
        // encrypted; the presence of a set decides, not its count.
        if (QELError error = sEncryptPreProcessPart(QELMailPeekMessageTopPart(message), options->keySet == nullptr,
                                                    &secured, &deleted))
            return error;
        // A pruned alternative is secured as asked: skipping would send the
        // caller's bytes with the deleted plain member in them.
        if (!(secured && options->skipIfSecured && !deleted)) {
            if (QELError error = sSecure(context, message, options, plan, result))
                return error;
            if (result->changed) {
                if (QELError error = sMarkChanged(context, message, plan, options, result))
                    return error;
            }
        }
    }
    return sCleanUp(context, message);
}

} // namespace

QELError QELMailEncryptAndSignMessage(QELContext* context, QELMailMessage* message,
                                      const QELMailEncryptAndSignOptions* options,
                                      QELMailEncryptAndSignResult* result)
{
    if (message == nullptr || options == nullptr || result == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailEncryptAndSignMessage");
    *result = QELMailEncryptAndSignResult{};
    result->error = sRun(context, message, options, result);
    return result->error ? QELProxyLogResult(result->error, "QELMailEncryptAndSignMessage") : 0;
}
