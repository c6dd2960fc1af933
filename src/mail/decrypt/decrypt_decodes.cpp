// The five decode calls of a run and their option lists, in the order the
// crypto layer is given them.
#include "mail/decrypt/decrypt_decodes.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/decrypt/decrypt_events.h"
#include "mail/tree/mail_journal.h"

namespace {

QELOptionList* sExtraOptions(QELMailDecryptAndVerifyContext* context)
{
    QELOptionList* extra = context->options->options;
    return extra != nullptr ? extra : QELONullOption;
}

QELOptionList* sHandler(QELMailDecryptData* data)
{
    return QELOEventHandler(&sDecryptAndVerifyEventProc, data);
}

QELError sNoted(QELError error)
{
    return error ? QELProxyLogResult(error, "QELDecode") : 0;
}

bool sArgumentsMissing(QELMailDecryptAndVerifyContext* context, QELMailDecryptData* data)
{
    return context == nullptr || context->options == nullptr || data == nullptr;
}

} // namespace

QELError sDecryptAndVerifyTextData(QELMailDecryptAndVerifyContext* context, const u8* bytes, u32 length,
                                   QELMailDecryptData* data)
{
    if (sArgumentsMissing(context, data) || bytes == nullptr || length == 0)
        return kQELError_BadParameters;
    QELMailJournalScope node("QELDecode");
    return sNoted(QELDecode(context->sdkContext, sExtraOptions(context), QELOInputBuffer(bytes, length),
                            QELOOutputLineEndType(3), sHandler(data), QELOKeyDBRef(context->options->keyDB),
                            QELOPassThroughIfUnrecognized(1), QELOSendEventIfKeyFound(1), QELODataIsASCII(1),
                            QELOLastOption));
}

QELError sDecryptAndVerifyAttachmentData(QELMailDecryptAndVerifyContext* context, const u8* bytes, u32 length,
                                         QELMailDecryptData* data)
{
    if (sArgumentsMissing(context, data))
        return kQELError_BadParameters;
    QELMailJournalScope node("QELDecode");
    return sNoted(QELDecode(context->sdkContext, sExtraOptions(context), QELOInputBuffer(bytes, length),
                            QELOOutputLineEndType(3), sHandler(data), QELOKeyDBRef(context->options->keyDB),
                            QELOPassThroughIfUnrecognized(1), QELOSendEventIfKeyFound(1), QELOLastOption));
}

// A signature file takes the attachment list: the signed data comes with
// the detached-signature event.
QELError sVerifyDetachedSignatureData(QELMailDecryptAndVerifyContext* context, const u8* bytes, u32 length,
                                      QELMailDecryptData* data)
{
    return sDecryptAndVerifyAttachmentData(context, bytes, length, data);
}

QELError sDecryptAndVerifyOpenPGPMIMEData(QELMailDecryptAndVerifyContext* context, const u8* bytes, u32 length,
                                          QELMailDecryptData* data)
{
    if (sArgumentsMissing(context, data))
        return kQELError_BadParameters;
    QELMailJournalScope node("QELDecode");
    return sNoted(QELDecode(context->sdkContext, sExtraOptions(context), QELOInputBuffer(bytes, length),
                            sHandler(data), QELOKeyDBRef(context->options->keyDB), QELOPassThroughIfUnrecognized(1),
                            QELOSendEventIfKeyFound(1), QELODataIsASCII(1), QELOOutputLineEndType(3),
                            QELOLastOption));
}

QELError sDecryptAndVerifySMIMEData(QELMailDecryptAndVerifyContext* context, const u8* bytes, u32 length,
                                    QELMailDecryptData* data)
{
    if (sArgumentsMissing(context, data))
        return kQELError_BadParameters;
    QELMailJournalScope node("QELDecode");
    return sNoted(QELDecode(context->sdkContext, sExtraOptions(context), QELOInputBuffer(bytes, length),
                            sHandler(data), QELOKeyDBRef(context->options->keyDB), QELOPassThroughIfUnrecognized(1),
                            QELOSendEventIfKeyFound(1), QELODataIsASCII(1), QELOOutputLineEndType(3),
                            QELOInputFormat(12000), QELOSMIMEMatchCriterion(3), QELOLastOption));
}
