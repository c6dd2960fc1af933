// OpenPGP/MIME: a multipart/signed whose first child is signed exactly as
// received, or a multipart/encrypted whose second child holds the entity.
#include "mail/decrypt/whole_parts.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/decrypt/decrypt_decodes.h"
#include "mail/decrypt/decrypt_replace.h"
#include "mail/decrypt/decrypt_walk.h"
#include "mail/walk/part_predicates.h"

namespace {

constexpr const char* kLabel = "sDecryptAndVerifyQELMIMEPart";

} // namespace

QELError sDecryptAndVerifyQELMIMEPart(QELMailDecryptAndVerifyContext* context, QELMailPart** reference, u8 isSigned,
                                      u8* changed)
{
    if (context == nullptr || reference == nullptr || *reference == nullptr || changed == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "sDecryptAndVerifyQELMIMEPart 1");
    QELMailPart* part = *reference;
    if (!QELMailIsPartMultipart(part) || QELMailGetPartMultipartCount(part) != 2)
        return 0;
    QELMailPart* first = QELMailPeekPartMultipartSubPart(part, 0);
    QELMailPart* second = QELMailPeekPartMultipartSubPart(part, 1);
    if (first == nullptr || second == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "sDecryptAndVerifyQELMIMEPart 2");
    QELMailDecryptDataHolder data;
    QELError error = sInitializeQELMailDecryptData(context, 'M', data.get(), nullptr);
    if (!error && isSigned)
        error = QELMailPeekPartFullCache(first, &data->signedData, &data->signedDataLength);
    const u8* body = nullptr;
    u32 length = 0;
    if (!error)
        error = QELMailPeekPartDataInPlace(second, 1, &body, &length);
    if (!error)
        error = sDecryptAndVerifyOpenPGPMIMEData(context, body, length, data.get());
    if (error || !data->secured)
        return sDeferPartError(context, error, kLabel);
    if ((error = sMergeOuterAnnoWithInner(part, data.get())) ||
        (error = sReplaceMailMIMEPartWithFullPartDecryptData(context, reference, data.get())))
        return sDeferPartError(context, error, kLabel);
    *changed = 1;
    return 0;
}
