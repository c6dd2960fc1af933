// Structure of the mail tree: the message of a part and its descendants,
// detaching a part, and inserting a child into a multipart.
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"

#include "QELerrors.h"
#include "core/log/logging.h"

#include <algorithm>

using namespace qelmail;

namespace {

// The first child of `multipart` at or after `index` that is there (edits
// empty an entry for a moment), with its position noted in it; or null.
QELMailPart* sChildFrom(QELMailPart* multipart, size_t index)
{
    const auto& children = multipart->multipart.children;
    for (; index < children.size(); ++index) {
        if (QELMailPart* child = children[index]->child.get()) {
            child->walkPosition = index;
            return child;
        }
    }
    return nullptr;
}

} // namespace

void QELMailSetPartMessage(QELMailPart* part, QELMailMessage* message)
{
    // Walks down through the children and back up through the parent links
    // without allocating: edits call it after they have started to change
    // the tree, where nothing may fail any more. Each part notes its own
    // position on the way down, so the next sibling is one step away and
    // the walk is linear in the parts below `part`.
    QELMailPart* current = part;
    while (current) {
        current->message = message;
        if (current->kind == kQELMailPartMultipart) {
            if (QELMailPart* child = sChildFrom(current, 0)) {
                current = child;
                continue;
            }
        }
        QELMailPart* next = nullptr;
        while (current != part && next == nullptr) {
            QELMailPart* parent = current->parent;
            if (parent == nullptr || parent->kind != kQELMailPartMultipart)
                return;  // not reached through parent links: nothing more below `part`
            next = sChildFrom(parent, current->walkPosition + 1);
            if (next == nullptr)
                current = parent;
        }
        current = next;
    }
}

void QELMailRemovePart(QELMailPart* part)
{
    if (part == nullptr)
        return;
    QELMailPart* parent = part->parent;
    if (parent && parent->kind == kQELMailPartMultipart) {
        auto& children = parent->multipart.children;
        auto entry = std::find_if(children.begin(), children.end(),
                                  [&](const auto& section) { return section->child.get() == part; });
        if (entry != children.end()) {
            (*entry)->child.release();  // the caller owns the part from here
            children.erase(entry);
            QELMailPartChangedInt(parent, false, true);
            QELMailInvalidatePartCache(parent);
        }
    }
    part->parent = nullptr;
    if (QELMailMessage* message = part->message) {
        if (message->topPart.get() == part) {
            message->topPart.release();
            QELMailMessageChangedInt(message);
        }
        QELMailInvalidateMessageCache(message);
        QELMailSetPartMessage(part, nullptr);
    }
}

void QELMailDeleteChildParts(QELMailPart* multipart, const std::vector<bool>& drop)
{
    if (multipart == nullptr || multipart->kind != kQELMailPartMultipart)
        return;
    auto& children = multipart->multipart.children;
    size_t kept = 0;
    for (size_t i = 0; i < children.size(); ++i) {
        if (i >= drop.size() || !drop[i]) {
            if (kept != i)
                children[kept] = std::move(children[i]);
            ++kept;
            continue;
        }
        if (QELMailPart* child = children[i]->child.release()) {
            child->parent = nullptr;
            if (child->message)
                QELMailSetPartMessage(child, nullptr);
            QELMailFreePart(child);
        }
    }
    if (kept == children.size())
        return;
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(kept), children.end());
    QELMailPartChangedInt(multipart, false, true);
    QELMailInvalidatePartCache(multipart);
    if (multipart->message)
        QELMailInvalidateMessageCache(multipart->message);
}

QELError sInsertMailMIMEPartWithBoundaryIntoMultipart(QELMailPart* multipart, u32 index,
                                                      const u8* delimiter, u32 length, u8 copy,
                                                      QELMailPart* child)
{
    if (multipart == nullptr || child == nullptr || multipart->kind != kQELMailPartMultipart ||
        child == multipart)
        return QELProxyLogResult(kQELError_BadParameters, "sInsertMailMIMEPartWithBoundaryIntoMultipart bad parameters");
    return Guard([&]() -> QELError {
        auto& children = multipart->multipart.children;
        if (children.size() == children.capacity())
            children.reserve(std::max<size_t>(8, children.size() * 2));
        auto section = std::make_unique<QELMailMultipartSection>();
        const QELError error =
            delimiter ? QELIOVecAppendDataCopy(section->delimiter.get(), delimiter, length, copy)
                      : AppendText(section->delimiter, "\r\n--" + multipart->multipart.boundary + "\r\n");
        if (error)
            return error;
        QELMailRemovePart(child);
        section->child.reset(child);
        child->parent = multipart;
        QELMailSetPartMessage(child, multipart->message);
        const size_t at = std::min<size_t>(index, children.size());
        children.insert(children.begin() + static_cast<std::ptrdiff_t>(at), std::move(section));
        QELMailPartChangedInt(multipart, false, true);
        return QELError{0};
    });
}
