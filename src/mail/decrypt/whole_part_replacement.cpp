// The replacement of a part whose decoded content is whole MIME entities:
// each protected section is parsed, walked and scrubbed on its own and
// carries its result; runs that nobody protected stay plain text.
#include "mail/decrypt/whole_parts.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/annotate/part_annotation.h"
#include "mail/annotate/spoof_defence.h"
#include "mail/decrypt/decrypt_walk.h"
#include "mail/tree/mail_annotation.h"
#include "mail/tree/mail_journal.h"
#include "mail/tree/mail_part_adopt.h"
#include "mail/walk/part_predicates.h"

#include <cctype>
#include <string>

namespace {

bool sIsProtected(const QELMailAnnotation* annotation)
{
    return QELMailIsAnnotationEncrypted(annotation) || QELMailIsAnnotationSigned(annotation);
}

bool sIsCharsetToken(const char* charset)
{
    if (charset == nullptr || *charset == '\0')
        return false;
    for (const char* c = charset; *c != '\0'; ++c) {
        if (!isalnum(static_cast<unsigned char>(*c)) && *c != '-' && *c != '_' && *c != '.' && *c != ':')
            return false;
    }
    return true;
}

// Text somebody put around the armor: never parsed as MIME, so its own
// "header lines" cannot make it markup, and no line of it is lost.
QELError sNewUnprotectedTextPart(QELMailDecryptAndVerifyContext* context, const QELProxyMailDecryptSection* section,
                                 QELMailPart** made)
{
    std::string text = "Content-Type: text/plain";
    if (sIsCharsetToken(section->charset))
        text += std::string("; charset=") + section->charset;
    bool eightBit = false;
    for (u32 i = 0; i < section->outputLength && !eightBit; ++i)
        eightBit = section->output[i] >= 0x80;
    text += eightBit ? "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" : "\r\n\r\n";
    text.append(reinterpret_cast<const char*>(section->output), section->outputLength);
    return QELMailNewPartFromData(context->sdkContext, reinterpret_cast<const u8*>(text.data()),
                                  static_cast<u32>(text.size()), section->annotation, 1, made);
}

// The decrypted bytes the layer made become the entity's own (the signed
// data of a signature belongs to the message and is copied).
QELError sParseEntity(QELMailDecryptAndVerifyContext* context, QELProxyMailDecryptSection* section,
                      const u8* signedData, QELMailPart** parsed)
{
    if (section->output == signedData || section->outputLength == 0)
        return QELMailNewPartFromData(context->sdkContext, section->output, section->outputLength,
                                      section->annotation, 1, parsed);
    u8* taken = section->output;
    section->output = nullptr;
    const u32 length = section->outputLength;
    section->outputLength = 0;
    return QELMailNewPartTakingCryptoData(context->sdkContext, taken, length, section->annotation, parsed);
}

// The entity is walked as the top part of a message of its own, so that a
// kind that replaces it has a place to do so.
QELError sNewWalkedEntity(QELMailDecryptAndVerifyContext* context, QELProxyMailDecryptSection* section,
                          const u8* signedData, QELMailPart** made)
{
    QELMailPart* parsed = nullptr;
    QELError error = sParseEntity(context, section, signedData, &parsed);
    if (error)
        return error;
    QELMailMessage* made_message = nullptr;
    if ((error = QELMailNewMessageWithRootPart(context->sdkContext, nullptr, 0, parsed, &made_message))) {
        QELMailDeletePart(parsed);
        return error;
    }
    const QELMailOwnedMessage temporary(made_message);
    QELMailPart* top = parsed;
    u8 changed = 0;
    if ((error = sDecryptAndVerifyPart(context, &top, &changed)))
        return error;
    const QELMailDecryptAndVerifyOptions* options = context->options;
    if (!options->skipSpoofDetection &&
        (error = QELMailSpoofDetectMessage(context->sdkContext, temporary.get(), options->spoofKey, nullptr)))
        return error;
    top = QELMailPeekMessageTopPart(temporary.get());
    QELMailRemovePart(top);
    *made = top;
    return 0;
}

QELError sAppendSection(QELMailDecryptAndVerifyContext* context, QELProxyMailDecryptSection* section,
                        const u8* signedData, QELMailPart* multipart)
{
    QELMailJournalScope node("sAppendFullPartSectionToMailMIMEPartMultipart");
    QELMailPart* made = nullptr;
    QELError error = 0;
    if (sIsProtected(section->annotation))
        error = sNewWalkedEntity(context, section, signedData, &made);
    else if (!sIsBlank(section->output, section->outputLength))
        error = sNewUnprotectedTextPart(context, section, &made);
    if (error || made == nullptr)
        return error;
    if ((error = QELMailAppendChildPart(multipart, made, 0)))
        QELMailDeletePart(made);
    return error;
}

// A multipart/mixed spliced into a multipart/mixed parent is freed: its
// children without a result of their own take its result, so that nothing
// decrypted reads as unprotected once it stands among the parent's parts.
QELError sHandDownResult(QELContext* context, QELMailPart* old, QELMailPart* replacement)
{
    QELMailPart* parent = QELMailPeekPartParent(old);
    const QELMailAnnotation* result = QELMailPeekPartMultipartAnnotationData(replacement);
    if (result == nullptr || !QELMailIsPartMultipartMixed(replacement) || parent == nullptr ||
        !QELMailIsPartMultipartMixed(parent))
        return 0;
    for (u32 i = 0; i < QELMailGetPartMultipartCount(replacement); ++i) {
        QELMailPart* child = QELMailPeekPartMultipartSubPart(replacement, i);
        QELError error = 0;
        if (QELMailPeekPartAnnotation(child, 0) == nullptr && (error = QELMailSetPartAnnotation(context, child, result)))
            return error;
    }
    return 0;
}

} // namespace

bool sIsBlank(const u8* bytes, u32 length)
{
    for (u32 i = 0; i < length; ++i) {
        if (bytes[i] != ' ' && bytes[i] != '\t' && bytes[i] != '\r' && bytes[i] != '\n')
            return false;
    }
    return true;
}

QELError sReplaceWithFullPartDetachingOld(QELMailDecryptAndVerifyContext* context, QELMailPart* part,
                                          QELMailDecryptData* data, QELMailPart** made)
{
    *made = nullptr;
    const QELMailAnnotation* first = data->sectionCount > 0 ? data->sections[0]->annotation : nullptr;
    QELMailPart* multipart = nullptr;
    QELError error = QELMailNewMultipart(context->sdkContext, "mixed", first, &multipart);
    QELMailOwnedPart owned(multipart);
    for (u32 i = 0; !error && i < data->sectionCount; ++i) {
        if (data->sections[i]->output != nullptr)
            error = sAppendSection(context, data->sections[i], data->signedData, multipart);
    }
    if (error)
        return QELProxyLogResult(error, "sReplaceMailMIMEPartWithFullPartDecryptData");
    QELMailPart* replacement = owned.release();
    QELMailReplaceMultipartWithOnlyChild(&replacement, 1);
    u8 merged = 0;
    if ((error = sHandDownResult(context->sdkContext, part, replacement)) ||
        (error = QELMailReplacePartWithPart(part, replacement, &merged))) {
        QELMailDeletePart(replacement);
        return QELProxyLogResult(error, "sReplaceMailMIMEPartWithFullPartDecryptData");
    }
    *made = merged ? nullptr : replacement;
    return 0;
}

QELError sReplaceMailMIMEPartWithFullPartDecryptData(QELMailDecryptAndVerifyContext* context, QELMailPart** part,
                                                     QELMailDecryptData* data)
{
    if (context == nullptr || part == nullptr || *part == nullptr || data == nullptr)
        return kQELError_BadParameters;
    QELMailPart* made = nullptr;
    if (QELError error = sReplaceWithFullPartDetachingOld(context, *part, data, &made))
        return error;
    QELMailDeletePart(*part);
    *part = made;
    return 0;
}
