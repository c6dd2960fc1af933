#include "mail/tree/mail_dump_policy.h"

#include "mail/tree/mail_annotation.h"
#include "mail/tree/mail_tree.h"

namespace {

// The part above: the multipart holding it, or the embedded-message part
// holding its message.
const QELMailPart* sAbove(const QELMailPart* part)
{
    if (part->parent != nullptr)
        return part->parent;
    return part->message != nullptr ? part->message->container : nullptr;
}

} // namespace

bool QELMailAnnotationSaysDecryptedInt(const QELMailAnnotation* annotation)
{
    return QELMailIsAnnotationEncrypted(annotation) != 0;
}

bool QELMailPartOwnAnnotationSaysDecryptedInt(const QELMailPart* part)
{
    switch (part->kind) {
    case kQELMailPartLeaf:
        for (const auto& section : part->leaf.sections)
            if (QELMailAnnotationSaysDecryptedInt(section->annotation.get()))
                return true;
        return false;
    case kQELMailPartMultipart:
        return QELMailAnnotationSaysDecryptedInt(part->multipart.annotation.get());
    case kQELMailPartEmbedded:
        return QELMailAnnotationSaysDecryptedInt(part->embedded.annotation.get());
    default:
        return false;
    }
}

bool QELMailIsMessageMarkedDecryptedInt(const QELMailMessage* message)
{
    for (const QELMailMessage* m = message; m != nullptr; m = m->container ? m->container->message : nullptr)
        if (m->holdsDecryptedContent)
            return true;
    return false;
}

bool QELMailIsPartDecryptedInt(const QELMailPart* part)
{
    for (const QELMailPart* p = part; p != nullptr; p = sAbove(p))
        if (QELMailPartOwnAnnotationSaysDecryptedInt(p))
            return true;
    return part != nullptr && QELMailIsMessageMarkedDecryptedInt(part->message);
}

bool QELMailIsMessageDecryptedInt(const QELMailMessage* message)
{
    if (message == nullptr)
        return false;
    if (QELMailIsMessageMarkedDecryptedInt(message))
        return true;
    if (message->topPart && QELMailPartOwnAnnotationSaysDecryptedInt(message->topPart.get()))
        return true;
    return message->container != nullptr && QELMailIsPartDecryptedInt(message->container);
}

bool QELMailAreHeadersDecryptedInt(const QELMailHeaders* headers)
{
    if (headers == nullptr)
        return false;
    if (headers->part != nullptr)
        return QELMailIsPartDecryptedInt(headers->part);
    return QELMailIsMessageDecryptedInt(headers->message);
}
