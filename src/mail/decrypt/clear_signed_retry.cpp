// The second try of a failed clear signature in the signer's charset.
#include "mail/decrypt/clear_signed_retry.h"

#include "QELerrors.h"
#include "mail/codec/charset_convert.h"
#include "mail/decrypt/decrypt_decodes.h"
#include "mail/tree/mail_annotation.h"
#include "mail/tree/mail_headers.h"

#include <cstdlib>
#include <strings.h>
#include <utility>

namespace {

constexpr u32 kNoSection = 0xFFFFFFFFu;

// The one signed section worth another try, or kNoSection.
u32 sRetryableSection(QELMailDecryptData* data, const char* partCharset)
{
    u32 found = kNoSection;
    for (u32 i = 0; i < data->sectionCount; ++i) {
        const QELMailAnnotation* annotation = data->sections[i]->annotation;
        if (QELMailIsAnnotationEncrypted(annotation))
            return kNoSection;
        if (!QELMailIsAnnotationSigned(annotation))
            continue;
        if (found != kNoSection)
            return kNoSection;
        found = i;
    }
    if (found == kNoSection)
        return kNoSection;
    const QELProxyMailDecryptSection* section = data->sections[found];
    if (!QELMailIsAnnotationKnownKey(section->annotation) || QELMailIsAnnotationVerified(section->annotation))
        return kNoSection;
    if (section->charset == nullptr || strcasecmp(section->charset, partCharset) == 0)
        return kNoSection;
    return found;
}

bool sVerifiesSameSection(QELMailDecryptData* first, QELMailDecryptData* second, u32 index)
{
    if (!second->secured || second->sectionCount != first->sectionCount)
        return false;
    const QELMailAnnotation* annotation = second->sections[index]->annotation;
    return !QELMailIsAnnotationEncrypted(annotation) && QELMailIsAnnotationSigned(annotation) &&
           QELMailIsAnnotationVerified(annotation);
}

} // namespace

QELError sRecomputeClearSignedFailedSignature(QELMailDecryptAndVerifyContext* context, QELMailPart* part,
                                              QELMailDecryptData* data, const u8* bytes, u32 length,
                                              const char* partCharset)
{
    if (!data->secured || data->sectionCount == 0 || partCharset == nullptr)
        return 0;
    const u32 index = sRetryableSection(data, partCharset);
    if (index == kNoSection)
        return 0;
    const char* charset = data->sections[index]->charset;
    u8* converted = nullptr;
    u32 convertedLength = 0;
    QELError error = QELMailConvertCharacters(partCharset, charset, bytes, length, &converted, &convertedLength, 0);
    if (error) {
        free(converted);
        return error == kQELError_OutOfMemory ? error : 0;
    }
    QELMailDecryptDataHolder second;
    error = sInitializeQELMailDecryptData(context, 'L', second.get(), nullptr);
    if (!error)
        error = sDecryptAndVerifyTextData(context, converted, convertedLength, second.get());
    if (!error && sVerifiesSameSection(data, second.get(), index) &&
        QELMailSetPartCharsetHeader(context->sdkContext, part, charset) == 0)
        std::swap(*data, *second.get());
    free(converted);
    return error == kQELError_OutOfMemory ? error : 0;
}
