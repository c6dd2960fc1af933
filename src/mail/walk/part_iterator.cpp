// The steppable part iterator.
#include "mail/walk/part_iterator.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/walk/part_visitor.h"

#include <new>

using namespace qelmail;

namespace {

QELError sNew(QELMailPart* root, u32 flags, u8 childrenOnly, QELMailPartIter** iter)
{
    QELMailPartIter* made = new (std::nothrow) QELMailPartIter();
    if (made == nullptr)
        return QELProxyLogResult(kQELError_OutOfMemory, "QELMailNewPartIter");
    if (Guard([&]() -> QELError { made->indexStack.reserve(made->capacity); return 0; })) {
        delete made;
        return QELProxyLogResult(kQELError_OutOfMemory, "QELMailNewPartIter stack");
    }
    made->root = root;
    made->current = root;
    made->flags = flags;
    made->childrenOnly = childrenOnly;
    made->reported = childrenOnly;
    *iter = made;
    return 0;
}

QELMailPart* sChild(QELMailPart* multipart, u32 index)
{
    return QELMailPeekPartMultipartSubPart(multipart, index);
}

// Steps into the first child of the current multipart.
QELError sDescend(QELMailPartIter* iter)
{
    if (iter->depth + 1 >= iter->maxDepth)
        return QELProxyLogResult(kQELError_InternalError, "QELMailPartIterNext depth");
    if (iter->depth + 1 > iter->capacity) {
        if (Guard([&]() -> QELError { iter->indexStack.reserve(iter->capacity * 2); return 0; }))
            return QELProxyLogResult(kQELError_OutOfMemory, "QELMailPartIterNext stack");
        iter->capacity *= 2;
    }
    iter->indexStack.push_back(0);  // capacity reserved above
    ++iter->depth;
    iter->current = sChild(iter->current, 0);
    iter->reported = 0;
    return 0;
}

// Moves to the next sibling of the current part, or back up to its parent
// (whose children are then done). False when the walk has ended.
bool sAdvance(QELMailPartIter* iter)
{
    QELMailPart* parent = iter->current->parent;
    if (parent == nullptr || parent->kind != kQELMailPartMultipart || parent->multipart.children.empty() ||
        iter->depth == 0)
        return false;
    const u32 next = iter->indexStack[iter->depth - 1] + 1;
    if (next < QELMailGetPartMultipartCount(parent)) {
        iter->indexStack[iter->depth - 1] = next;
        iter->current = sChild(parent, next);
        iter->reported = 0;
    } else {
        iter->indexStack.pop_back();
        --iter->depth;
        iter->current = parent;
        iter->descend = 0;
        iter->reported = 1;
    }
    return true;
}

} // namespace

QELError QELMailNewPartIter(QELMailPart* root, u32 flags, QELMailPartIter** iter)
{
    if (iter)
        *iter = nullptr;
    if (root == nullptr || iter == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailNewPartIter bad parameters");
    return sNew(root, flags, 0, iter);
}

QELError QELMailNewPartIterFromMultipart(QELMailPart* multipart, QELMailPartIter** iter)
{
    if (iter)
        *iter = nullptr;
    if (multipart == nullptr || multipart->kind != kQELMailPartMultipart || iter == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailNewPartIterFromMultipart bad parameters");
    return sNew(multipart, 0, 1, iter);
}

QELError QELMailPartIterRewind(QELMailPartIter* iter)
{
    if (iter == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailPartIterRewind bad parameters");
    iter->current = iter->root;
    iter->indexStack.clear();
    iter->depth = 0;
    iter->descend = 1;
    iter->reported = iter->childrenOnly;
    return 0;
}

i32 QELMailPartIterIndex(QELMailPartIter* iter)
{
    if (iter == nullptr || iter->current == nullptr || iter->depth == 0)
        return -1;
    return static_cast<i32>(iter->indexStack[iter->depth - 1]);
}

QELError QELMailPartIterNext(QELMailPartIter* iter, QELMailPart** part)
{
    if (part)
        *part = nullptr;
    if (iter == nullptr || part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailPartIterNext bad parameters");
    while (iter->current) {
        QELMailPart* current = iter->current;
        if (!iter->reported) {
            iter->reported = 1;
            iter->descend = 1;
            if (sQELMailPartMatchesFlags(current, iter->flags)) {
                *part = current;
                return 0;
            }
        }
        if (current->kind == kQELMailPartMultipart && !current->multipart.children.empty() &&
            iter->descend && (!iter->childrenOnly || iter->depth == 0)) {
            if (QELError error = sDescend(iter))
                return error;
            continue;
        }
        if (!sAdvance(iter))
            break;
    }
    iter->current = nullptr;
    return kQELError_EndOfIteration;
}

QELError QELMailPartIterRemovePart(QELMailPartIter* iter)
{
    if (iter == nullptr || iter->current == nullptr || iter->depth == 0)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailPartIterRemovePart bad parameters");
    QELMailPart* removed = iter->current;
    QELMailPart* parent = removed->parent;
    const u32 index = iter->indexStack[iter->depth - 1];
    QELMailRemovePart(removed);
    if (index < QELMailGetPartMultipartCount(parent)) {
        // The follower moved into the removed part's place.
        iter->current = sChild(parent, index);
        iter->reported = 0;
        iter->descend = 1;
        return 0;
    }
    iter->indexStack.pop_back();
    --iter->depth;
    iter->current = parent;
    iter->descend = 0;
    iter->reported = 1;
    return 0;
}

void QELMailFreePartIter(QELMailPartIter* iter)
{
    delete iter;
}
