// The result of an enclosing protection completes the results of the
// sections decoded inside it: content signed inside an encrypted part is
// also encrypted, content inside a signed part carries that signature.
#include "mail/decrypt/decrypt_replace.h"

#include "QELerrors.h"
#include "mail/annotate/part_annotation.h"
#include "mail/tree/mail_annotation.h"
#include "mail/tree/mail_tree.h"
#include "mail/walk/part_predicates.h"

namespace {

const QELMailAnnotation* sOuterAnnotation(QELMailPart* part)
{
    if (QELMailIsPartLeaf(part) && part->leaf.sections.size() == 1 && part->leaf.sections[0]->annotation)
        return part->leaf.sections[0]->annotation.get();
    QELMailPart* p = QELMailIsPartMultipart(part) ? part : QELMailPeekPartParent(part);
    for (; p != nullptr && QELMailIsPartMultipart(p); p = QELMailPeekPartParent(p)) {
        if (const QELMailAnnotation* annotation = QELMailPeekPartMultipartAnnotationData(p))
            return annotation;
    }
    return nullptr;
}

} // namespace

QELError sMergeOuterAnnoWithInner(QELMailPart* part, QELMailDecryptData* data)
{
    if (part == nullptr || data == nullptr)
        return kQELError_BadParameters;
    const QELMailAnnotation* outer = sOuterAnnotation(part);
    if (outer == nullptr)
        return 0;
    for (u32 i = 0; i < data->sectionCount; ++i) {
        QELMailAnnotation* inner = data->sections[i]->annotation;
        if (QELMailIsAnnotationSigned(outer) && QELMailIsAnnotationSigned(inner))
            continue;
        QELError error = 0;
        if (QELMailIsAnnotationEncrypted(outer) && !QELMailIsAnnotationEncrypted(inner))
            error = QELMailCloneAnnotationEncryptionData(outer, inner);
        if (!error && QELMailIsAnnotationSigned(outer)) {
            QELMailClearAnnotationSignatureData(inner);
            error = QELMailCloneAnnotationSignatureData(outer, inner);
        }
        if (error)
            return error;
    }
    return 0;
}
