// Accessors of messages and parts, and freeing a part.
#include "mail/tree/mail_tree.h"

#include "core/text/string_utils.h"

#include <cstdlib>

QELMailPart::~QELMailPart()
{
    for (QELMailBodyCache& cache : bodyCaches) {
        if (cache.owned)
            std::free(const_cast<u8*>(cache.data));
    }
}

void QELMailFreePart(QELMailPart* part)
{
    delete part;
}

QELMailHeaders* QELMailPeekMessageHeaders(QELMailMessage* message)
{
    return message ? message->headers.get() : nullptr;
}

QELMailPart* QELMailPeekMessageTopPart(QELMailMessage* message)
{
    return message ? message->topPart.get() : nullptr;
}

QELMailMessage* QELMailPeekPartMessage(QELMailPart* part)
{
    return part ? part->message : nullptr;
}

QELMailPart* QELMailPeekPartParent(QELMailPart* part)
{
    return part ? part->parent : nullptr;
}

const char* QELMailPeekPartType(const QELMailPart* part)
{
    return part ? part->type.c_str() : nullptr;
}

const char* QELMailPeekPartSubtype(const QELMailPart* part)
{
    return part ? part->subtype.c_str() : nullptr;
}

const char* QELMailPeekPartTransferEncoding(const QELMailPart* part)
{
    return part ? part->transferEncoding.c_str() : nullptr;
}

u8 QELMailGetPartIsAttachmentFlag(const QELMailPart* part)
{
    return part ? part->attachment : 0;
}

const char* QELMailPeekPartFilenameUTF8(const QELMailPart* part)
{
    return part && part->fileName ? part->fileName->c_str() : nullptr;
}

QELMailHeaders* QELMailPeekPartHeaders(QELMailPart* part)
{
    return part ? part->headers.get() : nullptr;
}

u32 QELMailGetPartKind(const QELMailPart* part)
{
    return part ? part->kind : 0;
}

bool QELMailIsTextLeafInt(const QELMailPart* part)
{
    return part && part->kind == kQELMailPartLeaf && StrCaseEqual(part->type.c_str(), "text");
}

const char* QELMailPeekPartCharset(const QELMailPart* part)
{
    return QELMailIsTextLeafInt(part) && part->leaf.charset ? part->leaf.charset->c_str() : nullptr;
}

u32 QELMailGetPartMultipartCount(const QELMailPart* part)
{
    return part && part->kind == kQELMailPartMultipart ? static_cast<u32>(part->multipart.children.size()) : 0;
}

QELMailPart* QELMailPeekPartMultipartSubPart(QELMailPart* part, u32 index)
{
    if (part == nullptr || part->kind != kQELMailPartMultipart || index >= part->multipart.children.size())
        return nullptr;
    return part->multipart.children[index]->child.get();
}

QELMailMessage* QELMailPeekEmbeddedMessagePartMessage(QELMailPart* part)
{
    return part && part->kind == kQELMailPartEmbedded ? part->embedded.message.get() : nullptr;
}

u32 QELMailIsPartEmpty(const QELMailPart* part)
{
    if (part == nullptr)
        return 0;
    if (part->kind == kQELMailPartLeaf) {
        for (const auto& section : part->leaf.sections) {
            if (section->data.Size())
                return 0;
        }
        return 1;
    }
    return part->kind == kQELMailPartMultipart && part->multipart.children.empty();
}
