// The special attachment that carries a partitioned message's HTML body:
// recognising it, decoding it back into an inline text/html, and tidying
// the decoded one once the walk is done.
#include "mail/decrypt/decrypt_html_kinds.h"

#include "QELerrors.h"
#include "mail/codec/charset_names.h"
#include "mail/codec/html_charset_tag.h"
#include "mail/decrypt/decrypt_decodes.h"
#include "mail/decrypt/decrypt_replace.h"
#include "mail/decrypt/decrypt_walk.h"
#include "mail/edit/tree_edits.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"
#include "mail/walk/part_predicates.h"

#include <string>
#include <utility>
#include <vector>
#include <strings.h>

namespace {

constexpr char kLabel[] = "sDecryptAndVerifyQELExchHTMPart";
// Longer names in a meta tag are not charsets anyone uses.
constexpr u32 kMaxTaggedCharsetLength = 39;

bool sHasSpecialName(QELMailPart* part, std::initializer_list<const char*> names)
{
    if (!QELMailIsPartLeaf(part) || !QELMailGetPartIsAttachmentFlag(part))
        return false;
    const char* fileName = QELMailPeekPartFilenameUTF8(part);
    if (fileName == nullptr)
        return false;
    for (const char* name : names) {
        if (strcasecmp(fileName, name) == 0)
            return true;
    }
    return false;
}

bool sIsReplacedParameter(const std::string& name)
{
    return strcasecmp(name.c_str(), "charset") == 0 || strcasecmp(name.c_str(), "boundary") == 0 ||
           (strncasecmp(name.c_str(), "name", 4) == 0 && (name.size() == 4 || name[4] == '*'));
}

// The charset the decoded HTML names for itself, else ISO-8859-1.
std::string sDecodedHTMLCharset(const QELMailDecryptData* data)
{
    const QELProxyMailDecryptSection* first = data->sections[0];
    const char* charset = nullptr;
    u32 length = 0;
    if (first->output != nullptr)
        QELMailPeekHTMLCharsetTag(reinterpret_cast<const char*>(first->output), first->outputLength, &charset,
                                  &length);
    if (charset == nullptr || length == 0 || length >= kMaxTaggedCharsetLength)
        return "ISO-8859-1";
    return std::string(charset, length);
}

QELError sMakeInlineHTML(QELMailDecryptAndVerifyContext* context, QELMailPart* part, const QELMailDecryptData* data)
{
    QELMailMakePartInline(part);
    const std::string charset = sDecodedHTMLCharset(data);
    return sSetContentTypeKeepingParameters(context->sdkContext, part, "text", "html", charset.c_str(), nullptr);
}

} // namespace

bool sIsEncodedSpecialHTMLAttachment(QELMailPart* part)
{
    return sHasSpecialName(part, {"QELexch.htm.qel", "QELexch.htm.asc"});
}

bool sIsDecodedSpecialHTMLAttachment(QELMailPart* part)
{
    return sHasSpecialName(part, {"QELexch.htm"});
}

bool sIsSpecialHTMLAttachment(QELMailPart* part)
{
    return sIsEncodedSpecialHTMLAttachment(part) || sIsDecodedSpecialHTMLAttachment(part);
}

QELError sPeekDecodedTextBody(QELMailPart* part, const u8** body, u32* length)
{
    const char* charset = QELMailGetOfficialCharsetName(QELMailPeekPartCharset(part));
    const u32 flags = charset != nullptr && strcasecmp(charset, "utf-7") == 0 ? 3 : 1;
    return QELMailPeekPartData(part, flags, body, length);
}

QELError sSetContentTypeKeepingParameters(QELContext* context, QELMailPart* part, const char* type,
                                          const char* subtype, const char* charset, const char* name)
{
    std::vector<std::pair<std::string, std::string>> kept;
    if (QELMailHeader* header = QELMailPeekHeader(QELMailPeekPartHeaders(part), "Content-Type", 0, nullptr)) {
        for (const auto& parameter : header->parameters->parameters) {
            if (!sIsReplacedParameter(parameter->name))
                kept.emplace_back(parameter->name, parameter->value);
        }
    }
    QELError error = QELMailSetPartContentTypeHeader(context, part, type, subtype, charset, name, nullptr);
    QELMailHeader* header = QELMailPeekHeader(QELMailPeekPartHeaders(part), "Content-Type", 0, nullptr);
    for (size_t i = 0; !error && header != nullptr && i < kept.size(); ++i)
        error = QELMailSetHeaderParameterQuietInt(header, kept[i].first.c_str(), kept[i].second.c_str(), 1, 0);
    if (!error && !kept.empty())
        error = QELMailPartHeaderChanged(part, "Content-Type");
    return error;
}

QELError sDecryptAndVerifyQELExchHTMPart(QELMailDecryptAndVerifyContext* context, QELMailPart** reference,
                                         u8* changed)
{
    QELMailPart* part = *reference;
    const u8* body = nullptr;
    u32 length = 0;
    if (QELError error = sPeekDecodedTextBody(part, &body, &length))
        return sDeferPartError(context, error, kLabel);
    QELMailDecryptDataHolder data;
    QELError error = sInitializeQELMailDecryptData(context, 'L', data.get(), nullptr);
    if (!error)
        error = QELMailIsPartText(part, nullptr, nullptr) ? sDecryptAndVerifyTextData(context, body, length, data.get())
                                                          : sDecryptAndVerifyAttachmentData(context, body, length,
                                                                                            data.get());
    if (error || !data->secured)
        return sDeferPartError(context, error, kLabel);
    if (data->sectionCount > 0 && (error = sMakeInlineHTML(context, part, data.get())))
        return sDeferPartError(context, error, kLabel);
    return sDeferPartError(context, sMergeAndReplaceDecodedPart(context, reference, data.get(), changed), kLabel);
}

QELError sMakeQELExchHTMAttachmentInline(QELMailPart* part, void*)
{
    return sIsDecodedSpecialHTMLAttachment(part) ? QELMailMakePartInline(part) : 0;
}
