// S/MIME: enveloped and opaque-signed bodies and files, and multipart/signed
// with a detached signature. A decoded MIME entity replaces the part whole;
// a decoded plain file (a signed PDF, say) stays a file.
#include "mail/decrypt/whole_parts.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/annotate/annotation_results.h"
#include "mail/annotate/part_annotation.h"
#include "mail/decrypt/decrypt_decodes.h"
#include "mail/decrypt/decrypt_replace.h"
#include "mail/decrypt/decrypt_walk.h"
#include "mail/tree/mail_annotation.h"
#include "mail/tree/mail_headers.h"
#include "mail/walk/part_predicates.h"

#include <cstring>
#include <strings.h>

namespace {

constexpr const char* kLabel = "sDecryptAndVerifySMIMEPart";

QELError sInput(QELMailPart* part, u8 isSigned, QELMailDecryptData* data, const u8** body, u32* length)
{
    if (!isSigned)
        return QELMailPeekPartData(part, 1, body, length);
    QELMailPart* first = QELMailPeekPartMultipartSubPart(part, 0);
    QELMailPart* second = QELMailPeekPartMultipartSubPart(part, 1);
    if (first == nullptr || second == nullptr)
        return kQELError_BadParameters;
    QELError error = QELMailPeekPartFullCache(first, &data->signedData, &data->signedDataLength);
    return error ? error : QELMailPeekPartData(second, 1, body, length);
}

// The signer's certificate came with the message but is not in the key
// database: the content is delivered, its signer shown as unknown.
QELError sAcceptUnknownSigner(QELMailDecryptAndVerifyContext* context, QELMailDecryptData* data)
{
    if (data->sectionCount != 1 || data->sections[0]->annotation == nullptr)
        return kQELError_SignerNotFound;
    QELMailAnnotation* annotation = data->sections[0]->annotation;
    if (QELError error = QELMailSetAnnotationToUnknownKey(annotation))
        return error;
    data->secured = 1;
    if (data->wrapperAnnotation != nullptr) {
        QELMailMergeAnnotation(annotation, data->wrapperAnnotation);
        QELProxyLogResult(0, "Merge signature and wrapper annotations");
    }
    context->result->isSigned = 1;
    return 0;
}

// An entity starts with a header field: a field name, then ':'.
bool sStartsWithHeaderField(const u8* bytes, u32 length)
{
    u32 i = 0;
    while (i < length && bytes[i] > 32 && bytes[i] < 127 && bytes[i] != ':')
        ++i;
    return i > 0 && i < length && bytes[i] == ':';
}

const QELProxyMailDecryptSection* sSingleProtectedSection(QELMailDecryptData* data)
{
    const QELProxyMailDecryptSection* found = nullptr;
    for (u32 i = 0; i < data->sectionCount; ++i) {
        const QELProxyMailDecryptSection* section = data->sections[i];
        if (section->output == nullptr ||
            !(QELMailIsAnnotationEncrypted(section->annotation) || QELMailIsAnnotationSigned(section->annotation)))
            continue;
        if (found != nullptr)
            return nullptr;
        found = section;
    }
    return found;
}

bool sIsSMIMEType(QELMailPart* part)
{
    return QELMailIsPartOfType(part, "application", "pkcs7-mime") ||
           QELMailIsPartOfType(part, "application", "x-pkcs7-mime") ||
           QELMailIsPartOfType(part, "application", "pkcs7-signature") ||
           QELMailIsPartOfType(part, "application", "x-pkcs7-signature");
}

// A decoded file stays a file: the leaf keeps its bytes and its name
// without the S/MIME extension, and no reader takes it for S/MIME again.
QELError sReplaceWithFile(QELMailDecryptAndVerifyContext* context, QELMailPart** reference, QELMailDecryptData* data)
{
    QELMailPart* part = *reference;
    const bool wasSMIMEType = sIsSMIMEType(part);
    QELMailPart* made = nullptr;
    QELError error = sReplaceMailMIMEPartDataWithDecryptData(context, part, data, &made);
    if (error || made == part)
        return error;
    QELMailDeletePart(part);
    *reference = made;
    if (made == nullptr || !wasSMIMEType)
        return 0;
    // The file is in place already: a type that cannot be set is kept for
    // the run's result, the part stays replaced.
    error = QELMailSetPartContentTypeHeader(context->sdkContext, made, "application", "octet-stream", nullptr,
                                            QELMailPeekPartFilenameUTF8(made), nullptr);
    return sDeferPartError(context, error, "sDecryptAndVerifySMIMEPart file type");
}

// Only the content headers of an S/MIME entity describe it; anything else
// there was never checked against the outer message.
void sKeepContentHeadersOnly(QELMailPart* part)
{
    QELMailHeaders* headers = QELMailPeekPartHeaders(part);
    for (u32 i = QELMailGetHeaderCount(headers); i > 0; --i) {
        const char* name = QELMailPeekHeaderName(QELMailPeekHeaderAtIndex(headers, i - 1));
        if (name != nullptr && (strncasecmp(name, "content-", 8) == 0 || strncasecmp(name, "x-content-", 10) == 0))
            continue;
        QELMailDeleteHeaderAtIndex(headers, i - 1);
    }
}

// One decode of the part with the part's own result as the wrapper, the
// unknown signer accepted and the enclosing result merged in.
QELError sDecode(QELMailDecryptAndVerifyContext* context, QELMailPart* part, u8 isSigned, bool exactBytes,
                 QELMailDecryptData* data)
{
    QELError error = sInitializeQELMailDecryptData(context, 'S', data, QELMailPeekPartAnnotation(part, 0));
    const u8* body = nullptr;
    u32 length = 0;
    if (!error)
        error = sInput(part, isSigned, data, &body, &length);
    if (!error)
        error = exactBytes ? sDecryptAndVerifySMIMEFileData(context, body, length, data)
                           : sDecryptAndVerifySMIMEData(context, body, length, data);
    if (error == kQELError_SignerNotFound)
        error = sAcceptUnknownSigner(context, data);
    if (!error && data->secured)
        error = sMergeOuterAnnoWithInner(part, data);
    return error;
}

} // namespace

bool sIsSMIMEFileName(const char* name)
{
    const char* dot = name != nullptr ? strrchr(name, '.') : nullptr;
    return dot != nullptr &&
           (strcasecmp(dot + 1, "p7m") == 0 || strcasecmp(dot + 1, "p7s") == 0 || strcasecmp(dot + 1, "p7c") == 0);
}

QELError sDecryptAndVerifySMIMEPart(QELMailDecryptAndVerifyContext* context, QELMailPart** reference, u8 isSigned,
                                    u8* changed)
{
    if (context == nullptr || reference == nullptr || *reference == nullptr || changed == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, kLabel);
    QELMailPart* part = *reference;
    if (isSigned && (!QELMailIsPartMultipart(part) || QELMailGetPartMultipartCount(part) != 2))
        return 0;
    QELMailDecryptDataHolder data;
    QELError error = sDecode(context, part, isSigned, false, data.get());
    if (error || !data->secured)
        return sDeferPartError(context, error, kLabel);
    const QELProxyMailDecryptSection* single = sSingleProtectedSection(data.get());
    if (!isSigned && single != nullptr && !sStartsWithHeaderField(single->output, single->outputLength)) {
        // A file: decoded again without the line-end rewriting meant for
        // MIME text, so that its bytes stay as they were sent.
        QELMailDecryptDataHolder exact;
        error = sDecode(context, part, isSigned, true, exact.get());
        if (!error && !exact->secured)
            return 0;
        if (!error)
            error = sReplaceWithFile(context, reference, exact.get());
    } else if (!(error = sReplaceMailMIMEPartWithFullPartDecryptData(context, reference, data.get())) &&
               *reference != nullptr) {
        sKeepContentHeadersOnly(*reference);
    }
    if (error)
        return sDeferPartError(context, error, kLabel);
    *changed = 1;
    return 0;
}

