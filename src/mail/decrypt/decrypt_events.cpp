// The decode event handler: turns the crypto layer's events into sections,
// their outputs and results, and the key set of the run's recipients.
#include "mail/decrypt/decrypt_events.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/annotate/annotation_events.h"
#include "mail/codec/charset_convert.h"
#include "mail/tree/mail_annotation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Keeps a copy of `charset` for a section that has none yet.
QELError sKeepCharset(QELProxyMailDecryptSection* section, const char* charset)
{
    if (section == nullptr || charset == nullptr || section->charset != nullptr)
        return 0;
    section->charset = strdup(charset);
    return section->charset != nullptr ? 0 : kQELError_OutOfMemory;
}

void sMergeWrapper(QELMailDecryptData* data, QELProxyMailDecryptSection* section, const char* label)
{
    if (data->wrapperAnnotation == nullptr)
        return;
    QELMailMergeAnnotation(section->annotation, data->wrapperAnnotation);
    QELProxyLogResult(0, label);
}

QELError sFinal(QELMailDecryptData* data)
{
    u32 kept = 0;
    for (u32 i = 0; i < data->sectionCount; ++i) {
        QELProxyMailDecryptSection* section = data->sections[i];
        if (section->output != nullptr) {
            data->sections[kept++] = section;
            continue;
        }
        free(section->fileName);
        free(section->charset);
        QELMailFreeAnnotation(section->annotation);
        free(section);
    }
    data->sectionCount = kept;
    return 0;
}

QELError sRecipients(QELMailDecryptData* data, QELEvent* event)
{
    QELMailDecryptAndVerifyContext* run = data->context;
    run->result->sawCrypto = 1;
    QELKeySet* set = event->data.recipientsData.recipientSet;
    if (run->recipientKeySet != nullptr || set == nullptr)
        return 0;
    if (data->recipientsKeyDB != nullptr)
        QELFreeKeyDB(data->recipientsKeyDB);
    data->recipientsKeyDB = QELPeekKeySetKeyDB(set);
    const QELError error = QELIncKeyDBRefCount(data->recipientsKeyDB);
    if (error)
        data->recipientsKeyDB = nullptr;
    return error;
}

// The run's output budget bounds what the layer may hand this section.
QELError sOutput(QELMailDecryptData* data, QELEvent* event)
{
    QELProxyMailDecryptSection* section = QELMailLastDecryptSection(data);
    if (section == nullptr)
        return 0;
    QELMailSetAnnotationEncodingFormat(section->annotation, data->format);
    sReleaseSectionOutput(data, section);
    if (const char* name = event->data.outputData.suggestedFileName) {
        char* utf8 = nullptr;
        const QELError error = QELMailConvertStringToUTF8(name, &utf8);
        if (error)
            return error;
        if (utf8 == nullptr && (utf8 = strdup(name)) == nullptr)
            return kQELError_OutOfMemory;
        free(section->fileName);
        section->fileName = utf8;
    }
    const u32 budget = static_cast<u32>(std::min<u64>(data->context->outputBudget, 0xFFFFFFFFu));
    return QELAddJobOptions(event->job,
                            QELOAllocatedOutputBuffer(reinterpret_cast<void**>(&section->output), budget,
                                                      &section->outputLength),
                            QELOLastOption);
}

QELError sSignature(QELContext* context, QELMailDecryptData* data, QELEvent* event)
{
    QELMailDecryptAndVerifyContext* run = data->context;
    run->result->sawCrypto = 1;
    QELProxyMailDecryptSection* section = QELMailLastDecryptSection(data);
    if (section == nullptr)
        return 0;
    QELError error =
        QELMailSetAnnotationFromSignatureEvent(context, event, run->senderAddress, section->annotation);
    if (error)
        return error;
    sMergeWrapper(data, section, "Merge signature and wrapper annotations");
    if ((error = sKeepCharset(section, event->data.signatureData.charset)))
        return error;
    run->result->isSigned = 1;
    return 0;
}

// The run's key set: the keys of the recipients' database that the
// decryption names, the decrypting one first.
QELError sCollectRecipientKeys(QELMailDecryptData* data, const QELEventDecryptionData& decryption)
{
    QELMailDecryptAndVerifyContext* run = data->context;
    QELError error = 0;
    for (u32 i = 0; i < decryption.keyIDCount; ++i) {
        QELKeyDBObj* key = nullptr;
        if (QELFindKeyByKeyID(data->recipientsKeyDB, &decryption.keyIDs[i], &key) != 0 || key == nullptr)
            continue;
        error = run->recipientKeySet == nullptr ? QELNewOneKeySet(key, &run->recipientKeySet)
                                                : QELAddKey(run->recipientKeySet, key);
    }
    return error;
}

QELError sDecryption(QELContext* context, QELMailDecryptData* data, QELEvent* event)
{
    QELMailDecryptAndVerifyContext* run = data->context;
    run->result->sawCrypto = 1;
    QELProxyMailDecryptSection* section = QELMailLastDecryptSection(data);
    QELError error = 0;
    if (section != nullptr) {
        error = QELMailSetAnnotationFromDecryptEvent(context, event, section->annotation);
        sMergeWrapper(data, section, "Merge decrypted and wrapper annotations");
    }
    const QELEventDecryptionData& decryption = event->data.decryptionData;
    if (!error && run->recipientKeySet == nullptr && data->recipientsKeyDB != nullptr && decryption.keyIDCount > 0 &&
        decryption.keyIDs != nullptr)
        error = sCollectRecipientKeys(data, decryption);
    if (!error)
        error = sKeepCharset(section, decryption.charset);
    run->result->encrypted = 1;
    return error;
}

QELError sEndLex(QELMailDecryptData* data)
{
    if (QELProxyMailDecryptSection* section = QELMailLastDecryptSection(data)) {
        if (section->output != nullptr && section->output != data->signedData) {
            u64& budget = data->context->outputBudget;
            budget -= std::min<u64>(budget, section->outputLength);
        }
        if (section->output != nullptr &&
            (QELMailIsAnnotationEncrypted(section->annotation) || QELMailIsAnnotationSigned(section->annotation)))
            data->secured = 1;
    }
    return sAppendDecryptSection(data);
}

QELError sDetachedSignature(QELMailDecryptData* data, QELEvent* event)
{
    data->context->result->sawCrypto = 1;
    QELProxyMailDecryptSection* section = QELMailLastDecryptSection(data);
    if (section == nullptr)
        return 0;
    sReleaseSectionOutput(data, section);
    if (data->signedData == nullptr)
        return 0;
    const QELError error = QELAddJobOptions(
        event->job, QELODetachedSig(QELOInputBuffer(data->signedData, data->signedDataLength), QELOLastOption),
        QELOLastOption);
    section->output = const_cast<u8*>(data->signedData);
    section->outputLength = data->signedDataLength;
    return error;
}

QELError sArmorHeader(QELMailDecryptData* data, QELEvent* event)
{
    const char* name = event->data.armorHeaderData.name;
    const char* value = event->data.armorHeaderData.value;
    if (name != nullptr && value != nullptr && strcasecmp(name, "Content") == 0 && strcasecmp(value, "QEL-EML") == 0)
        data->format = 'E';
    return 0;
}

QELError sDispatch(QELContext* context, QELEvent* event, QELMailDecryptData* data)
{
    switch (event->type) {
    case kQELEvent_Final: return sFinal(data);
    case kQELEvent_Error:
        if (QELProxyMailDecryptSection* section = QELMailLastDecryptSection(data))
            QELMailClearAnnotationEncrypted(section->annotation);
        return 0;
    case kQELEvent_Analyze:
        return event->data.analyzeData.sectionType == kQELSection_DetachedSignature && data->signedData == nullptr
                   ? kQELError_SkipSection
                   : 0;
    case kQELEvent_Recipients: return sRecipients(data, event);
    case kQELEvent_Output: return sOutput(data, event);
    case kQELEvent_Signature: return sSignature(context, data, event);
    case kQELEvent_BeginLex: return sAppendDecryptSection(data);
    case kQELEvent_EndLex: return sEndLex(data);
    case kQELEvent_DetachedSignature: return sDetachedSignature(data, event);
    case kQELEvent_Decryption: return sDecryption(context, data, event);
    case kQELEvent_ArmorHeader: return sArmorHeader(data, event);
    default: return 0;
    }
}

} // namespace

QELError sDecryptAndVerifyEventHandler(QELContext* context, QELEvent* event, QELMailDecryptData* data)
{
    if (event == nullptr || data == nullptr || data->context == nullptr)
        return kQELError_BadParameters;
    const QELMailDecryptAndVerifyOptions* options = data->context->options;
    if (options->eventProc != nullptr) {
        if (const QELError answer = options->eventProc(context, event, options->userValue))
            return QELProxyLogResult(answer, "sDecryptAndVerifyEventHandler eventProc");
    }
    const QELError error = sDispatch(context, event, data);
    // Skipping an orphan signature is an answer, not a failure.
    if (error && error != kQELError_SkipSection)
        return QELProxyLogResult(error, "sDecryptAndVerifyEventHandler");
    return error;
}

QELError sDecryptAndVerifyEventProc(QELContext* context, QELEvent* event, void* userValue)
{
    return sDecryptAndVerifyEventHandler(context, event, static_cast<QELMailDecryptData*>(userValue));
}
