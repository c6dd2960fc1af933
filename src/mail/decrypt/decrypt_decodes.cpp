// The five decode calls of a run and their option lists, in the order the
// crypto layer is given them.
#include "mail/decrypt/decrypt_decodes.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/decrypt/decrypt_events.h"
#include "mail/tree/mail_journal.h"

namespace {

// Each decode: the run's extra options first, its own after them, inside a
// journal node that notes a failure.
template <class F>
QELError sDecode(QELMailDecryptAndVerifyContext* context, QELMailDecryptData* data, F&& call)
{
    if (context == nullptr || context->options == nullptr || data == nullptr)
        return kQELError_BadParameters;
    QELMailJournalScope node("QELDecode");
    QELOptionList* extra = context->options->options != nullptr ? context->options->options : QELONullOption;
    QELOptionList* handler = QELOEventHandler(&sDecryptAndVerifyEventProc, data);
    QELOptionList* keys = QELOKeyDBRef(context->options->keyDB);
    const QELError error = call(context->sdkContext, extra, handler, keys);
    return error ? QELProxyLogResult(error, "QELDecode") : 0;
}

} // namespace

QELError sDecryptAndVerifyTextData(QELMailDecryptAndVerifyContext* context, const u8* bytes, u32 length,
                                   QELMailDecryptData* data)
{
    if (bytes == nullptr || length == 0)
        return kQELError_BadParameters;
    return sDecode(context, data, [&](QELContext* sdk, QELOptionList* extra, QELOptionList* handler, QELOptionList* keys) {
        return QELDecode(sdk, extra, QELOInputBuffer(bytes, length), QELOOutputLineEndType(3), handler, keys,
                         QELOPassThroughIfUnrecognized(1), QELOSendEventIfKeyFound(1), QELODataIsASCII(1),
                         QELOLastOption);
    });
}

QELError sDecryptAndVerifyAttachmentData(QELMailDecryptAndVerifyContext* context, const u8* bytes, u32 length,
                                         QELMailDecryptData* data)
{
    return sDecode(context, data, [&](QELContext* sdk, QELOptionList* extra, QELOptionList* handler, QELOptionList* keys) {
        return QELDecode(sdk, extra, QELOInputBuffer(bytes, length), QELOOutputLineEndType(3), handler, keys,
                         QELOPassThroughIfUnrecognized(1), QELOSendEventIfKeyFound(1), QELOLastOption);
    });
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
    return sDecode(context, data, [&](QELContext* sdk, QELOptionList* extra, QELOptionList* handler, QELOptionList* keys) {
        return QELDecode(sdk, extra, QELOInputBuffer(bytes, length), handler, keys, QELOPassThroughIfUnrecognized(1),
                         QELOSendEventIfKeyFound(1), QELODataIsASCII(1), QELOOutputLineEndType(3), QELOLastOption);
    });
}

QELError sDecryptAndVerifySMIMEData(QELMailDecryptAndVerifyContext* context, const u8* bytes, u32 length,
                                    QELMailDecryptData* data)
{
    return sDecode(context, data, [&](QELContext* sdk, QELOptionList* extra, QELOptionList* handler, QELOptionList* keys) {
        return QELDecode(sdk, extra, QELOInputBuffer(bytes, length), handler, keys, QELOPassThroughIfUnrecognized(1),
                         QELOSendEventIfKeyFound(1), QELODataIsASCII(1), QELOOutputLineEndType(3),
                         QELOInputFormat(12000), QELOSMIMEMatchCriterion(3), QELOLastOption);
    });
}

// A decoded S/MIME file that is not a MIME entity keeps its bytes exactly:
// no line ends are rewritten.
QELError sDecryptAndVerifySMIMEFileData(QELMailDecryptAndVerifyContext* context, const u8* bytes, u32 length,
                                        QELMailDecryptData* data)
{
    return sDecode(context, data, [&](QELContext* sdk, QELOptionList* extra, QELOptionList* handler, QELOptionList* keys) {
        return QELDecode(sdk, extra, QELOInputBuffer(bytes, length), handler, keys, QELOPassThroughIfUnrecognized(1),
                         QELOSendEventIfKeyFound(1), QELOInputFormat(12000), QELOSMIMEMatchCriterion(3),
                         QELOLastOption);
    });
}
