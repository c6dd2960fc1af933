// Structural edits of the mail tree: inserting with flattening, replacing
// with splicing, collapsing a multipart with one child, and deleting.
//
// Each edit first makes everything it needs (entries, delimiter texts,
// room in the children array, annotation clones) and only then changes the
// tree with steps that cannot fail, so a failing edit leaves the tree as it
// was.
#include "mail/edit/tree_edits.h"
#include "mail/annotate/part_annotation.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"

#include "QELerrors.h"
#include "core/log/logging.h"

#include <algorithm>
#include <iterator>
#include <vector>

using namespace qelmail;

namespace {

using Sections = std::vector<std::unique_ptr<QELMailMultipartSection>>;

bool sIsMixed(const QELMailPart* part)
{
    return part && part->kind == kQELMailPartMultipart && CaseEqual(part->subtype, "mixed");
}

// True when `candidate` is `part` or lies above it (through embedded
// messages too).
bool sIsSelfOrAncestor(const QELMailPart* candidate, const QELMailPart* part)
{
    for (const QELMailPart* p = part; p; p = p->parent) {
        if (p == candidate)
            return true;
    }
    return false;
}

// The index of `child` among the children of `parent`, or -1.
std::ptrdiff_t sIndexOf(const QELMailPart* parent, const QELMailPart* child)
{
    if (parent == nullptr || parent->kind != kQELMailPartMultipart)
        return -1;
    const auto& children = parent->multipart.children;
    auto entry = std::find_if(children.begin(), children.end(),
                              [&](const auto& section) { return section->child.get() == child; });
    return entry == children.end() ? -1 : entry - children.begin();
}

// `count` empty entries with the delimiter of `multipart`, and room for them
// in its children array.
QELError sPrepareSections(QELMailPart* multipart, size_t count, Sections& made)
{
    const std::string delimiter = "\r\n--" + multipart->multipart.boundary + "\r\n";
    made.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        auto section = std::make_unique<QELMailMultipartSection>();
        if (QELError error = AppendText(section->delimiter, delimiter))
            return error;
        made.push_back(std::move(section));
    }
    multipart->multipart.children.reserve(multipart->multipart.children.size() + count);
    return 0;
}

// Takes the child out of its entry in `from`; the entry stays, empty.
QELMailPart* sTakeChild(QELMailMultipartSection& from)
{
    return from.child.release();
}

// Puts `child` into an entry of `multipart`; cannot fail.
void sAdopt(QELMailPart* multipart, QELMailMultipartSection& entry, QELMailPart* child)
{
    entry.child.reset(child);
    child->parent = multipart;
    QELMailSetPartMessage(child, multipart->message);
}

// A changed child list: the multipart's exact body and every cache above.
void sChildrenChanged(QELMailPart* multipart)
{
    QELMailPartChangedInt(multipart, false, true);
    QELMailInvalidatePartCache(multipart);
}

// The parts a flattening insertion of the multipart/mixed `part` moves, in
// order: its children, with those that are multipart/mixed themselves
// replaced by theirs; `last` is the last multipart expanded.
void sCollectFlattened(QELMailPart* part, std::vector<QELMailPart*>& moved, QELMailPart*& last)
{
    last = part;
    for (const auto& section : part->multipart.children) {
        QELMailPart* child = section->child.get();
        if (sIsMixed(child))
            sCollectFlattened(child, moved, last);
        else
            moved.push_back(child);
    }
}

QELError sInsertFlattened(QELMailPart* target, u32 index, QELMailPart* child)
{
    std::vector<QELMailPart*> moved;
    QELMailPart* last = nullptr;
    sCollectFlattened(child, moved, last);
    // The target ends with the annotation of the last multipart flattened.
    QELMailAnnotationPtr annotation;
    if (last->multipart.annotation) {
        annotation.reset(QELMailCloneAnnotation(last->multipart.annotation.get()));
        if (!annotation)
            return kQELError_OutOfMemory;
    }
    Sections made;
    if (QELError error = sPrepareSections(target, moved.size(), made))
        return error;

    QELMailRemovePart(child);
    for (size_t i = 0; i < moved.size(); ++i) {
        QELMailPart* part = moved[i];
        QELMailPart* from = part->parent;
        const std::ptrdiff_t at = sIndexOf(from, part);
        sTakeChild(*from->multipart.children[static_cast<size_t>(at)]);
        from->multipart.children.erase(from->multipart.children.begin() + at);
        sAdopt(target, *made[i], part);
    }
    auto& children = target->multipart.children;
    const size_t at = std::min<size_t>(index, children.size());
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(made.begin()),
                    std::make_move_iterator(made.end()));
    target->multipart.annotation = std::move(annotation);
    QELMailPartChangedInt(target, false, true);
    QELMailFreePart(child);
    return 0;
}

// The multipart/mixed replacement's children take old's place in `parent`,
// in order; the emptied replacement is freed. The replacement may be old's
// sibling, so old's place is found after taking the replacement out.
QELError sSplice(QELMailPart* parent, QELMailPart* old, QELMailPart* replacement)
{
    auto& moved = replacement->multipart.children;
    Sections made;
    if (QELError error = sPrepareSections(parent, moved.size() - 1, made))
        return error;

    QELMailRemovePart(replacement);
    const size_t at = static_cast<size_t>(sIndexOf(parent, old));
    for (size_t i = 1; i < moved.size(); ++i)
        sAdopt(parent, *made[i - 1], sTakeChild(*moved[i]));
    QELMailPart* first = sTakeChild(*moved.front());
    moved.clear();
    auto& children = parent->multipart.children;
    sTakeChild(*children[at]);
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(at) + 1, std::make_move_iterator(made.begin()),
                    std::make_move_iterator(made.end()));
    sAdopt(parent, *children[at], first);
    QELMailFreePart(replacement);
    return 0;
}

// Makes `part` the message's top part in place of the present one, which
// stays with the caller.
void sReplaceTopPart(QELMailMessage* message, QELMailPart* part)
{
    (void)message->topPart.release();
    part->parent = nullptr;
    QELMailSetMessageTopPart(message, part);
}

} // namespace

void QELMailDeletePart(QELMailPart* part)
{
    if (part == nullptr)
        return;
    QELMailRemovePart(part);
    QELMailFreePart(part);
}

QELError QELMailInsertChildPart(QELMailPart* multipart, u32 index, QELMailPart* child, u8 flatten)
{
    if (multipart == nullptr || multipart->kind != kQELMailPartMultipart || child == nullptr ||
        sIsSelfOrAncestor(child, multipart))
        return QELProxyLogResult(kQELError_BadParameters, "QELMailInsertChildPart bad parameters");
    if (flatten && sIsMixed(multipart) && sIsMixed(child))
        return Guard([&]() { return sInsertFlattened(multipart, index, child); });
    return sInsertMailMIMEPartWithBoundaryIntoMultipart(multipart, index, nullptr, 0, 0, child);
}

QELError QELMailAppendChildPart(QELMailPart* multipart, QELMailPart* child, u8 flatten)
{
    return QELMailInsertChildPart(multipart, UINT32_MAX, child, flatten);
}

QELError QELMailReplacePartWithPart(QELMailPart* old, QELMailPart* replacement, u8* merged)
{
    if (merged)
        *merged = 0;
    if (old == nullptr || replacement == nullptr || old == replacement)
        return 0;
    if (sIsSelfOrAncestor(replacement, old))
        return QELProxyLogResult(kQELError_BadParameters, "QELMailReplacePartWithPart replacement above old");
    return Guard([&]() -> QELError {
        QELMailPart* parent = old->parent;
        QELMailMessage* message = old->message;
        const bool top = message && message->topPart.get() == old;
        const bool inParent = sIndexOf(parent, old) >= 0;
        if (inParent && !top && sIsMixed(replacement) && !replacement->multipart.children.empty() &&
            sIsMixed(parent)) {
            if (QELError error = sSplice(parent, old, replacement))
                return error;
            if (merged)
                *merged = 1;
            sChildrenChanged(parent);
        } else {
            QELMailRemovePart(replacement);
            if (inParent) {
                auto& entry = *parent->multipart.children[static_cast<size_t>(sIndexOf(parent, old))];
                sTakeChild(entry);
                sAdopt(parent, entry, replacement);
                sChildrenChanged(parent);
            }
            if (top)
                sReplaceTopPart(message, replacement);
        }
        old->parent = nullptr;
        QELMailSetPartMessage(old, nullptr);
        return QELError{0};
    });
}

void QELMailReplaceMultipartWithOnlyChild(QELMailPart** part, u8 force)
{
    QELMailPart* multipart = part ? *part : nullptr;
    if (multipart == nullptr || multipart->kind != kQELMailPartMultipart || multipart->multipart.children.size() != 1)
        return;
    QELMailPart* parent = multipart->parent;
    const std::ptrdiff_t at = sIndexOf(parent, multipart);
    const bool placed = at >= 0;
    QELMailMessage* message = multipart->message;
    const bool top = message && message->topPart.get() == multipart;
    if (!placed && !top && (parent || !force))
        return;
    if (!placed && parent && !force)
        return;
    QELMailPart* child = multipart->multipart.children.front()->child.get();
    // Before any change: a failed clone only leaves the child without it.
    if (!QELMailIsPartAnnotated(child) && multipart->multipart.annotation)
        (void)QELMailSetPartAnnotation(nullptr, child, multipart->multipart.annotation.get());

    sTakeChild(*multipart->multipart.children.front());
    multipart->multipart.children.clear();
    if (placed) {
        auto& entry = *parent->multipart.children[static_cast<size_t>(at)];
        sTakeChild(entry);
        sAdopt(parent, entry, child);
        sChildrenChanged(parent);
    } else if (top) {
        sReplaceTopPart(message, child);
    } else {
        child->parent = nullptr;
        QELMailSetPartMessage(child, nullptr);
    }
    multipart->parent = nullptr;
    multipart->message = nullptr;
    QELMailFreePart(multipart);
    *part = child;
}
