// A decoded section that is a whole message (its armor said
// "Content: QEL-EML") becomes an embedded message in the part's place,
// walked and scrubbed like any decrypted content.
#include "mail/decrypt/whole_parts.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/annotate/spoof_defence.h"
#include "mail/decrypt/decrypt_walk.h"
#include "mail/tree/mail_annotation.h"

#include <string>

namespace {

constexpr char kEmbeddedHeader[] = "Content-Type: message/rfc822\r\n\r\n";
static_assert(sizeof(kEmbeddedHeader) - 1 == 32);

const QELProxyMailDecryptSection* sFirstMessageSection(const QELMailDecryptData* data)
{
    for (u32 i = 0; i < data->sectionCount; ++i) {
        const QELProxyMailDecryptSection* section = data->sections[i];
        if (section->output != nullptr && QELMailGetAnnotationEncodingFormat(section->annotation) == 'E')
            return section;
    }
    return nullptr;
}

QELError sNewEmbeddedPart(QELMailDecryptAndVerifyContext* context, const QELProxyMailDecryptSection* section,
                          QELMailPart** made)
{
    std::string text(kEmbeddedHeader);
    text.append(reinterpret_cast<const char*>(section->output), section->outputLength);
    QELError error = QELMailNewPartFromData(context->sdkContext, reinterpret_cast<const u8*>(text.data()),
                                            static_cast<u32>(text.size()), section->annotation, 1, made);
    if (!error && section->fileName != nullptr)
        error = QELMailSetPartContentTypeNameParameter(context->sdkContext, *made, section->fileName, nullptr, nullptr, 1);
    return error;
}

} // namespace

QELError sReplaceWithQELEMLSection(QELMailDecryptAndVerifyContext* context, QELMailPart* part,
                                   QELMailDecryptData* data, QELMailPart** made)
{
    *made = nullptr;
    const QELProxyMailDecryptSection* section = sFirstMessageSection(data);
    if (section == nullptr)
        return 0;
    QELMailPart* embedded = nullptr;
    QELError error = sNewEmbeddedPart(context, section, &embedded);
    QELMailOwnedPart owned(embedded);
    u8 changed = 0;
    if (!error)
        error = sDecryptAndVerifyPart(context, &embedded, &changed);
    const QELMailDecryptAndVerifyOptions* options = context->options;
    if (!error && !options->skipSpoofDetection)
        error = QELMailSpoofDetectMessage(context->sdkContext, QELMailPeekEmbeddedMessagePartMessage(embedded),
                                          options->spoofKey, nullptr);
    if (!error)
        error = QELMailReplacePartWithPart(part, embedded, nullptr);
    if (error)
        return QELProxyLogResult(error, "sReplaceWithQELEMLSection");
    *made = owned.release();
    return 0;
}
