// Annotations of parts.
#include "mail/annotate/part_annotation.h"

#include "core/log/logging.h"
#include "mail/tree/mail_annotation.h"
#include "mail/tree/mail_tree.h"

namespace {

// The annotation slot of a multipart or embedded-message part.
QELMailAnnotationPtr* sOwnSlot(QELMailPart* part)
{
    if (part == nullptr)
        return nullptr;
    if (part->kind == kQELMailPartMultipart)
        return &part->multipart.annotation;
    if (part->kind == kQELMailPartEmbedded)
        return &part->embedded.annotation;
    return nullptr;
}

} // namespace

void QELMailClearPartAnnotations(QELMailPart* part, u8 recursive)
{
    if (part == nullptr)
        return;
    if (part->kind == kQELMailPartLeaf) {
        for (auto& section : part->leaf.sections)
            section->annotation.reset();
        return;
    }
    if (recursive && part->kind == kQELMailPartMultipart) {
        for (auto& section : part->multipart.children)
            QELMailClearPartAnnotations(section->child.get(), 1);
    }
    if (recursive && part->kind == kQELMailPartEmbedded && part->embedded.message)
        QELMailClearPartAnnotations(part->embedded.message->topPart.get(), 1);
    if (QELMailAnnotationPtr* slot = sOwnSlot(part))
        slot->reset();
}

QELError QELMailSetPartAnnotation(QELContext* context, QELMailPart* part,
                                  const QELMailAnnotation* annotation)
{
    (void)context;
    if (part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailSetPartAnnotation bad parameters");
    QELMailClearPartAnnotations(part, 0);
    if (part->kind == kQELMailPartLeaf) {
        for (auto& section : part->leaf.sections) {
            section->annotation.reset(QELMailCloneAnnotation(annotation));
            if (!section->annotation) {
                QELMailClearPartAnnotations(part, 0);
                return QELProxyLogResult(kQELError_OutOfMemory, "QELMailSetPartAnnotation section");
            }
        }
        return 0;
    }
    QELMailAnnotationPtr* slot = sOwnSlot(part);
    if (slot == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailSetPartAnnotation kind");
    slot->reset(QELMailCloneAnnotation(annotation));
    return *slot ? 0 : QELProxyLogResult(kQELError_OutOfMemory, "QELMailSetPartAnnotation clone");
}

u32 QELMailIsPartAnnotated(QELMailPart* part)
{
    if (part && part->kind == kQELMailPartLeaf) {
        for (const auto& section : part->leaf.sections) {
            if (section->annotation)
                return 1;
        }
        return 0;
    }
    const QELMailAnnotationPtr* slot = sOwnSlot(part);
    return slot && *slot;
}

QELMailAnnotation* QELMailPeekPartMultipartAnnotationData(QELMailPart* part)
{
    return part && part->kind == kQELMailPartMultipart ? part->multipart.annotation.get() : nullptr;
}

QELMailAnnotation* QELMailPeekEmbeddedMessagePartAnnotation(QELMailPart* part)
{
    return part && part->kind == kQELMailPartEmbedded ? part->embedded.annotation.get() : nullptr;
}

QELMailAnnotation* QELMailPeekInheritedPartAnnotation(QELMailPart* part)
{
    for (QELMailPart* parent = part ? part->parent : nullptr; parent && parent->kind == kQELMailPartMultipart;
         parent = parent->parent) {
        if (parent->multipart.annotation)
            return parent->multipart.annotation.get();
    }
    return nullptr;
}

QELMailAnnotation* QELMailPeekPartAnnotation(QELMailPart* part, u8 inherit)
{
    if (part == nullptr)
        return nullptr;
    QELMailAnnotation* own = nullptr;
    if (part->kind == kQELMailPartLeaf) {
        for (const auto& section : part->leaf.sections) {
            if (section->annotation) {
                own = section->annotation.get();
                break;
            }
        }
    } else if (QELMailAnnotationPtr* slot = sOwnSlot(part)) {
        own = slot->get();
    }
    return own || !inherit ? own : QELMailPeekInheritedPartAnnotation(part);
}
