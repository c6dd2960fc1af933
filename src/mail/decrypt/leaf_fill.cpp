// Filling the replacing leaf with the decoded sections: names from the
// decoded files, armor nested inside a section opened again while the
// replacement's budget lasts, and the bytes handed to the tree together
// with their result.
#include "mail/decrypt/decrypt_replace.h"

#include "QELerrors.h"
#include "mail/annotate/spoof_defence.h"
#include "mail/codec/charset_names.h"
#include "mail/decrypt/decrypt_decodes.h"
#include "mail/decrypt/decrypt_walk.h"
#include "mail/edit/tree_edits.h"
#include "mail/tree/mail_annotation.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <strings.h>

namespace {

QELError sSetName(QELMailDecryptAndVerifyContext* context, QELMailPart* part, const char* name)
{
    if (QELMailPeekHeader(QELMailPeekPartHeaders(part), "Content-Disposition", 0, nullptr) != nullptr)
        return QELMailSetPartFileName(context->sdkContext, part, name, nullptr, 1);
    return QELMailSetPartContentTypeNameParameter(context->sdkContext, part, name, nullptr, nullptr, 1);
}

// "report.pdf.qel" decrypted is "report.pdf"; a ".sig" name stays.
std::optional<std::string> sNameWithoutSecuredExtension(const char* name)
{
    const std::string_view text(name);
    const size_t dot = text.rfind('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    const std::string extension(text.substr(dot + 1));
    static constexpr std::array<const char*, 5> kCut = {"qel", "asc", "p7m", "p7s", "p7c"};
    for (const char* cut : kCut) {
        if (strcasecmp(extension.c_str(), cut) == 0)
            return std::string(text.substr(0, dot));
    }
    return std::nullopt;
}

QELError sNameFromSection(QELMailDecryptAndVerifyContext* context, QELMailPart* part,
                          const QELProxyMailDecryptSection* section, u8 restoredSaved)
{
    if (section->fileName != nullptr)
        return sSetName(context, part, section->fileName);
    const char* current = QELMailPeekPartFilenameUTF8(part);
    if (restoredSaved || current == nullptr ||
        !(QELMailIsAnnotationSigned(section->annotation) || QELMailIsAnnotationEncrypted(section->annotation)))
        return 0;
    const std::optional<std::string> cut = sNameWithoutSecuredExtension(current);
    return cut ? sSetName(context, part, cut->c_str()) : 0;
}

QELError sAppendSection(QELMailDecryptAndVerifyContext* context, QELMailPart* part, QELMailDecryptData* data,
                        QELProxyMailDecryptSection* section)
{
    std::optional<std::string> charset;
    if (section->charset != nullptr)
        charset = section->charset;
    else if (const char* own = QELMailPeekPartCharset(part))
        charset = own;
    if (charset) {
        const char* guessed = nullptr;
        QELMailGuessCharset(charset->c_str(), &guessed, section->output, section->outputLength);
        if (guessed != nullptr && strcasecmp(guessed, charset->c_str()) != 0) {
            charset = guessed;
            if (QELError error = QELMailSetPartCharsetHeader(context->sdkContext, part, charset->c_str()))
                return error;
        }
    }
    const QELMailAnnotation* annotation = data->secured ? section->annotation : nullptr;
    const char* name = charset ? charset->c_str() : nullptr;
    if (section->output == data->signedData)
        return QELMailAppendLeafPartDataCopy(context->sdkContext, part, section->output, section->outputLength, 0,
                                             name, annotation, 1);
    const QELError error = QELMailAppendLeafPartDataCopy(context->sdkContext, part, section->output,
                                                         section->outputLength, -1, name, annotation, 0);
    if (!error) {
        section->output = nullptr;  // the tree's now
        section->outputLength = 0;
    }
    return error;
}

// A text decode finds only armor; text without an armor line would come
// back as one plain section, so it is not decoded again at all.
bool sMayHoldArmor(const QELProxyMailDecryptSection* section)
{
    const std::string_view text(reinterpret_cast<const char*>(section->output), section->outputLength);
    return text.find("-----BEGIN PGP ") != std::string_view::npos;
}

// One more layer inside a section; the nested decode is secured or not
// used. Its failures only mean "not secured".
QELError sDecodeNested(QELMailDecryptAndVerifyContext* context, const QELProxyMailDecryptSection* section,
                       u8 isAttachment, QELMailDecryptData* nested)
{
    QELError error = sInitializeQELMailDecryptData(context, 'L', nested, nullptr);
    // A file holds OpenPGP as armor or as packets, and a packet's first
    // byte has its high bit set: a large decrypted file is not scanned
    // again line by line for nothing.
    const bool mayHold = sMayHoldArmor(section) || (isAttachment && (section->output[0] & 0x80) != 0);
    if (!error && !mayHold)
        return 0;
    if (!error)
        error = isAttachment
                    ? sDecryptAndVerifyAttachmentData(context, section->output, section->outputLength, nested)
                    : sDecryptAndVerifyTextData(context, section->output, section->outputLength, nested);
    // Out of memory is not recorded; data without OpenPGP content is no
    // failure.
    if (error && error != kQELError_OutOfMemory && error != kQELError_AttachmentUnchanged)
        sDeferPartError(context, error, "sAddDecryptDataToMailMIMEPart nested decode");
    return error;
}

} // namespace

QELError sAddDecryptDataToMailMIMEPart(QELMailDecryptAndVerifyContext* context, QELMailPart* part,
                                       QELMailDecryptData* data, u8 isAttachment, u8 restoredSaved, i32* budget)
{
    for (u32 i = 0; i < data->sectionCount; ++i) {
        QELProxyMailDecryptSection* section = data->sections[i];
        if (QELError error = sNameFromSection(context, part, section, restoredSaved))
            return error;
        if (section->output == nullptr)
            continue;
        if (*budget > 0 && section->outputLength > 0) {
            --*budget;
            QELMailDecryptDataHolder nested;
            if (sDecodeNested(context, section, isAttachment, nested.get()) == 0 && nested->secured) {
                if (QELError error =
                        sAddDecryptDataToMailMIMEPart(context, part, nested.get(), isAttachment, restoredSaved, budget))
                    return error;
                continue;
            }
        }
        if (QELError error = sAppendSection(context, part, data, section))
            return error;
    }
    if (data->sectionCount == 0 || context->options->skipSpoofDetection || isAttachment)
        return 0;
    return QELMailSpoofDetectPart(context->sdkContext, part, nullptr);
}
