// Recursive walks and visit flags.
#include "mail/walk/part_visitor.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/tree/mail_tree.h"
#include "mail/walk/part_predicates.h"

namespace {

struct VisitState {
    u32 flags;
    QELMailPartProc proc;
    void* user;
};

QELError sQELMailVisitMailMIMEPartsProc(QELMailPart* part, void* user)
{
    const auto* state = static_cast<const VisitState*>(user);
    return sQELMailPartMatchesFlags(part, state->flags) ? state->proc(part, state->user) : 0;
}

bool sAlternativeHoldsHTML(const QELMailPart* alternative)
{
    for (const auto& section : alternative->multipart.children) {
        if (QELMailIsPartTextHTML(section->child.get(), nullptr))
            return true;
    }
    return false;
}

} // namespace

bool QELMailIsMainTextBodyInt(const QELMailPart* part)
{
    if (part == nullptr)
        return false;
    if (part->kind == kQELMailPartEmbedded)
        return true;
    const bool inAlternative = QELMailIsPartMultipartAlternative(part->parent);
    if (QELMailIsPartTextHTML(part, nullptr))
        return inAlternative;
    if (QELMailIsPartTextPlain(part, nullptr))
        return !(inAlternative && sAlternativeHoldsHTML(part->parent));
    return false;
}

bool sQELMailPartMatchesFlags(const QELMailPart* part, u32 flags)
{
    if (part == nullptr)
        return false;
    if ((flags & kQELMailVisitSkipAttachments) && part->attachment)
        return false;
    if ((flags & kQELMailVisitSkipLeaves) && part->kind == kQELMailPartLeaf && !part->attachment)
        return false;
    if ((flags & kQELMailVisitSkipEmbedded) && part->kind == kQELMailPartEmbedded)
        return false;
    if ((flags & kQELMailVisitSkipMultiparts) && part->kind == kQELMailPartMultipart)
        return false;
    if ((flags & kQELMailVisitMainTextOnly) && !QELMailIsMainTextBodyInt(part))
        return false;
    return true;
}

QELError QELMailIterateParts(QELMailPart* part, QELMailPartProc proc, void* user, i32 depth)
{
    if (part == nullptr)
        return 0;
    if (depth < 0)
        return QELProxyLogResult(kQELError_InternalError, "QELMailIterateParts depth");
    if (proc == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailIterateParts bad parameters");
    if (QELError error = proc(part, user))
        return error;
    if (part->kind != kQELMailPartMultipart)
        return 0;
    auto& children = part->multipart.children;
    i64 index = 0;
    while (index < static_cast<i64>(children.size())) {
        const i64 before = static_cast<i64>(children.size());
        if (QELError error = QELMailIterateParts(children[index]->child.get(), proc, user, depth - 1))
            return error;
        // A procedure that removed or added parts here moves the position
        // with them, so no sibling is skipped or seen twice.
        index += 1 + static_cast<i64>(children.size()) - before;
        if (index < 0)
            index = 0;
    }
    return 0;
}

QELError QELMailVisitParts(QELMailPart* part, u32 flags, QELMailPartProc proc, void* user, i32 depth)
{
    if (proc == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailVisitParts bad parameters");
    VisitState state{flags, proc, user};
    return QELMailIterateParts(part, sQELMailVisitMailMIMEPartsProc, &state, depth);
}
