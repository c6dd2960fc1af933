// Interim walks and annotation steps; see edit_walks.h.
#include "mail/edit_walks.h"
#include "mail/mail_tree.h"
#include "mail/mail_tree_support.h"

#include "QELerrors.h"
#include "core/logging.h"

using namespace qelmail;

namespace {

bool sIsTextLeaf(const QELMailPart* part, const char* subtype)
{
    return QELMailIsTextLeafInt(part) && CaseEqual(part->subtype, subtype);
}

bool sIsAlternative(const QELMailPart* part)
{
    return part && part->kind == kQELMailPartMultipart && CaseEqual(part->subtype, "alternative");
}

bool sIsMainTextBody(const QELMailPart* part)
{
    if (part->kind == kQELMailPartEmbedded)
        return true;
    if (sIsTextLeaf(part, "html"))
        return sIsAlternative(part->parent);
    if (!sIsTextLeaf(part, "plain"))
        return false;
    if (!sIsAlternative(part->parent))
        return true;
    for (const auto& section : part->parent->multipart.children) {
        if (sIsTextLeaf(section->child.get(), "html"))
            return false;
    }
    return true;
}

bool sPasses(const QELMailPart* part, u32 flags)
{
    if ((flags & 1) && part->attachment)
        return false;
    if ((flags & 2) && part->kind == kQELMailPartLeaf && !part->attachment)
        return false;
    if ((flags & 4) && part->kind == kQELMailPartEmbedded)
        return false;
    if ((flags & 8) && part->kind == kQELMailPartMultipart)
        return false;
    return !(flags & 16) || sIsMainTextBody(part);
}

struct VisitState {
    u32 flags;
    QELMailEditPartProc proc;
    void* user;
};

QELError sVisitProc(QELMailPart* part, void* user)
{
    const auto* state = static_cast<const VisitState*>(user);
    return sPasses(part, state->flags) ? state->proc(part, state->user) : 0;
}

} // namespace

QELError QELMailEditIteratePartsInt(QELMailPart* part, QELMailEditPartProc proc, void* user, i32 depth)
{
    if (part == nullptr)
        return 0;
    if (depth < 0)
        return QELProxyLogResult(kQELError_InternalError, "QELMailIterateParts depth");
    if (QELError error = proc(part, user))
        return error;
    if (part->kind != kQELMailPartMultipart)
        return 0;
    auto& children = part->multipart.children;
    for (size_t i = 0; i < children.size();) {
        const size_t before = children.size();
        if (QELError error = QELMailEditIteratePartsInt(children[i]->child.get(), proc, user, depth - 1))
            return error;
        // The procedure may have taken the child out (or added parts).
        const ptrdiff_t step = 1 + static_cast<ptrdiff_t>(children.size()) - static_cast<ptrdiff_t>(before);
        i = static_cast<size_t>(static_cast<ptrdiff_t>(i) + (step > 0 ? step : 0));
    }
    return 0;
}

QELError QELMailEditVisitPartsInt(QELMailPart* part, u32 flags, QELMailEditPartProc proc, void* user, i32 depth)
{
    VisitState state{flags, proc, user};
    return QELMailEditIteratePartsInt(part, sVisitProc, &state, depth);
}

bool QELMailEditIsPartMIMEInt(QELMailPart* part)
{
    if (part == nullptr || part->headers == nullptr)
        return false;
    if (part->kind != kQELMailPartLeaf)
        return true;
    for (const auto& header : part->headers->headers) {
        if (CaseStartsWith(header->name, "Content-"))
            return true;
    }
    return false;
}

void QELMailEditClearPartAnnotationsInt(QELMailPart* part, u8 recursive)
{
    if (part == nullptr)
        return;
    switch (part->kind) {
    case kQELMailPartLeaf:
        for (auto& section : part->leaf.sections)
            section->annotation.reset();
        break;
    case kQELMailPartMultipart:
        if (recursive) {
            for (auto& section : part->multipart.children)
                QELMailEditClearPartAnnotationsInt(section->child.get(), 1);
        }
        part->multipart.annotation.reset();
        break;
    case kQELMailPartEmbedded:
        if (recursive && part->embedded.message)
            QELMailEditClearPartAnnotationsInt(part->embedded.message->topPart.get(), 1);
        part->embedded.annotation.reset();
        break;
    default:
        break;
    }
}

QELError QELMailEditSetPartAnnotationInt(QELMailPart* part, const QELMailAnnotation* annotation)
{
    if (part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailSetPartAnnotation null part");
    QELMailEditClearPartAnnotationsInt(part, 0);
    switch (part->kind) {
    case kQELMailPartLeaf:
        for (auto& section : part->leaf.sections) {
            section->annotation.reset(QELMailCloneAnnotation(annotation));
            if (!section->annotation) {
                QELMailEditClearPartAnnotationsInt(part, 0);
                return kQELError_OutOfMemory;
            }
        }
        return 0;
    case kQELMailPartMultipart:
        part->multipart.annotation.reset(QELMailCloneAnnotation(annotation));
        return part->multipart.annotation ? 0 : kQELError_OutOfMemory;
    case kQELMailPartEmbedded:
        part->embedded.annotation.reset(QELMailCloneAnnotation(annotation));
        return part->embedded.annotation ? 0 : kQELError_OutOfMemory;
    default:
        return QELProxyLogResult(kQELError_BadParameters, "QELMailSetPartAnnotation kind");
    }
}

bool QELMailEditIsPartAnnotatedInt(const QELMailPart* part)
{
    if (part == nullptr)
        return false;
    switch (part->kind) {
    case kQELMailPartLeaf:
        for (const auto& section : part->leaf.sections) {
            if (section->annotation)
                return true;
        }
        return false;
    case kQELMailPartMultipart:
        return part->multipart.annotation != nullptr;
    case kQELMailPartEmbedded:
        return part->embedded.annotation != nullptr;
    default:
        return false;
    }
}
