// HTML bodies: the armor a mail program wrote into an HTML body is found
// in the body's text; what it held comes back as RTF, as the HTML it was,
// or as plain text when it was mixed with the sender's own text.
#include "mail/decrypt/decrypt_html_kinds.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/decrypt/decrypt_decodes.h"
#include "mail/decrypt/decrypt_replace.h"
#include "mail/decrypt/decrypt_walk.h"
#include "mail/html/html_text.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr char kLabel[] = "sDecryptAndVerifyHTMLPart";
constexpr char kRTFName[] = "Message.rtf";
constexpr char kAttachmentDisposition[] = "Content-Disposition: attachment\r\n\r\n";

bool sIsRTF(const QELProxyMailDecryptSection* section)
{
    return section->output != nullptr && section->outputLength > 6 &&
           memcmp(section->output, "{\\rtf1", 6) == 0;
}

bool sIsBlank(const u8* bytes, u32 length)
{
    for (u32 i = 0; i < length; ++i) {
        if (bytes[i] != ' ' && bytes[i] != '\t' && bytes[i] != '\r' && bytes[i] != '\n')
            return false;
    }
    return true;
}

// The runs of white space the text extraction leaves between the blocks
// become one line break each.
void sCutBlankSections(QELMailDecryptData* data)
{
    for (u32 i = 0; i < data->sectionCount; ++i) {
        QELProxyMailDecryptSection* section = data->sections[i];
        if (section->output == nullptr || section->output == data->signedData || section->outputLength <= 2 ||
            !sIsBlank(section->output, section->outputLength))
            continue;
        if (section->output[0] == '\r') {
            section->output[1] = '\n';
            section->outputLength = 2;
        } else {
            section->output[0] = '\n';
            section->outputLength = 1;
        }
    }
}

// The decrypted text no longer is the markup around it.
QELError sMakePlainText(QELMailDecryptAndVerifyContext* context, QELMailPart* part)
{
    const char* charset = QELMailPeekPartCharset(part);
    if (!part->leaf.sections.empty() && part->leaf.sections[0]->charset)
        charset = part->leaf.sections[0]->charset->c_str();
    const std::string kept = charset != nullptr ? charset : "";
    const char* name = QELMailPeekPartFilenameUTF8(part);
    const std::string keptName = name != nullptr ? name : "";
    return QELMailSetPartContentTypeHeader(context->sdkContext, part, "text", "plain",
                                           charset != nullptr ? kept.c_str() : nullptr,
                                           name != nullptr ? keptName.c_str() : nullptr, nullptr);
}

// An RTF document becomes an attachment of its own; a failure here only
// costs the name or the type.
void sMakeRTFAttachment(QELMailDecryptAndVerifyContext* context, QELMailPart* part, QELMailDecryptData* data)
{
    QELProxyMailDecryptSection* first = data->sections[0];
    char* name = strdup(kRTFName);
    if (name != nullptr) {
        free(first->fileName);
        first->fileName = name;
    }
    const char* charset = QELMailPeekPartCharset(part);
    const std::string kept = charset != nullptr ? charset : "";
    QELError error = sSetContentTypeKeepingParameters(context->sdkContext, part, "text", "rtf",
                                                      charset != nullptr ? kept.c_str() : nullptr, kRTFName);
    if (error)
        QELProxyLogResult(error, kLabel);
    error = QELMailAddHeadersFromData(context->sdkContext, QELMailPeekPartHeaders(part),
                                      reinterpret_cast<const u8*>(kAttachmentDisposition),
                                      sizeof(kAttachmentDisposition) - 1, 0, 0);
    if (!error)
        error = QELMailPartHeaderChanged(part, "Content-Disposition");
    if (error)
        QELProxyLogResult(error, kLabel);
}

struct FreeText {
    void operator()(char* text) const { free(text); }
};

} // namespace

QELError sDecryptAndVerifyHTMLPart(QELMailDecryptAndVerifyContext* context, QELMailPart** reference, u8* changed)
{
    QELMailPart* part = *reference;
    const u8* body = nullptr;
    u32 length = 0;
    if (QELError error = sPeekDecodedTextBody(part, &body, &length))
        return sDeferPartError(context, error, kLabel);
    char* extracted = nullptr;
    u32 textLength = 0;
    QELError error = length > 0 ? QELMailExtractTextFromHTML(reinterpret_cast<const char*>(body), length,
                                                             &extracted, &textLength)
                                : 0;
    const std::unique_ptr<char, FreeText> text(extracted);
    if (error == kQELError_OutOfMemory)
        return QELProxyLogResult(error, kLabel);
    QELMailDecryptDataHolder data;
    if (!error && textLength > 0 && !(error = sInitializeQELMailDecryptData(context, 'L', data.get(), nullptr)))
        error = sDecryptAndVerifyTextData(context, reinterpret_cast<const u8*>(text.get()), textLength, data.get());
    if (error == kQELError_OutOfMemory)
        return QELProxyLogResult(error, kLabel);
    // Armor the text does not show may still stand in the source.
    if (error || textLength == 0 || !data->secured)
        return sDecryptAndVerifyTextPart(context, reference, changed);
    const bool rtf = data->sectionCount == 1 && sIsRTF(data->sections[0]);
    if (data->sectionCount != 1) {
        if (sMakePlainText(context, part) != 0)
            return sDecryptAndVerifyTextPart(context, reference, changed);
        sCutBlankSections(data.get());
    }
    if (rtf)
        sMakeRTFAttachment(context, part, data.get());
    return sDeferPartError(context, sMergeAndReplaceDecodedPart(context, reference, data.get(), changed), kLabel);
}
