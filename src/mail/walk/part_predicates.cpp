// Kind and media-type predicates of parts.
#include "mail/walk/part_predicates.h"

#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"

using namespace qelmail;

namespace {

bool sIsKind(const QELMailPart* part, u32 kind)
{
    return part && part->kind == kind;
}

bool sIsText(const QELMailPart* part)
{
    return sIsKind(part, kQELMailPartLeaf) && CaseEqual(part->type, "text");
}

u32 sIsTextOf(const QELMailPart* part, const char* subtype, const char** charset)
{
    const u32 text = QELMailIsPartText(part, nullptr, charset);
    return text && CaseEqual(part->subtype, subtype);
}

} // namespace

u32 QELMailIsPartLeaf(const QELMailPart* part)
{
    return sIsKind(part, kQELMailPartLeaf);
}

u32 QELMailIsPartMultipart(const QELMailPart* part)
{
    return sIsKind(part, kQELMailPartMultipart);
}

u32 QELMailIsPartRFC822Message(const QELMailPart* part)
{
    return sIsKind(part, kQELMailPartEmbedded);
}

u32 QELMailIsPartMultipartMixed(const QELMailPart* part)
{
    return sIsKind(part, kQELMailPartMultipart) && CaseEqual(part->subtype, "mixed");
}

u32 QELMailIsPartMultipartAlternative(const QELMailPart* part)
{
    return sIsKind(part, kQELMailPartMultipart) && CaseEqual(part->subtype, "alternative");
}

u32 QELMailIsPartOfType(const QELMailPart* part, const char* type, const char* subtype)
{
    if (part == nullptr || part->type.empty() || part->subtype.empty())
        return 0;
    return (type == nullptr || CaseEqual(part->type, type)) &&
           (subtype == nullptr || CaseEqual(part->subtype, subtype));
}

u32 QELMailIsPartText(const QELMailPart* part, const char** subtype, const char** charset)
{
    if (subtype)
        *subtype = part ? part->subtype.c_str() : nullptr;
    if (charset)
        *charset = nullptr;
    if (!sIsText(part))
        return 0;
    if (charset && part->leaf.charset)
        *charset = part->leaf.charset->c_str();
    return 1;
}

u32 QELMailIsPartTextPlain(const QELMailPart* part, const char** charset)
{
    return sIsTextOf(part, "plain", charset);
}

u32 QELMailIsPartTextHTML(const QELMailPart* part, const char** charset)
{
    return sIsTextOf(part, "html", charset);
}

u32 QELMailIsPartTextRTF(const QELMailPart* part, const char** charset)
{
    return sIsTextOf(part, "rtf", charset);
}

u32 QELMailIsPartTextEnriched(const QELMailPart* part, const char** charset)
{
    return sIsTextOf(part, "enriched", charset);
}

u32 QELMailIsPartAppNotesRt(const QELMailPart* part)
{
    return part && CaseStartsWith(part->type, "application") &&
           CaseStartsWith(part->subtype, "notes-richtext");
}

u32 QELMailIsPartBinary(const QELMailPart* part)
{
    return sIsKind(part, kQELMailPartLeaf) && !sIsText(part);
}

u32 QELMailIsPartMIME(QELMailPart* part)
{
    if (part == nullptr || !part->headers)
        return 0;
    if (part->kind != kQELMailPartLeaf)
        return 1;
    for (const auto& header : part->headers->headers) {
        if (CaseStartsWith(header->name, "Content-"))
            return 1;
    }
    return 0;
}

u32 QELMailIsMessageMIME(QELMailMessage* message)
{
    if (message == nullptr)
        return 0;
    if (message->headers && QELMailPeekHeader(message->headers.get(), "MIME-Version", 0, nullptr))
        return 1;
    return !message->topPart || QELMailIsPartMIME(message->topPart.get());
}

u32 QELMailGetPartContentType(const QELMailPart* part)
{
    if (QELMailIsPartAppNotesRt(part))
        return kQELMailContentRTF;
    if (QELMailIsPartBinary(part))
        return kQELMailContentBinary;
    if (QELMailIsPartTextPlain(part, nullptr))
        return kQELMailContentPlain;
    if (QELMailIsPartTextHTML(part, nullptr))
        return kQELMailContentHTML;
    if (QELMailIsPartTextRTF(part, nullptr))
        return kQELMailContentRTF;
    if (QELMailIsPartTextEnriched(part, nullptr))
        return kQELMailContentEnriched;
    return kQELMailContentOther;
}
