#include "imap/session/id_set_tree.h"

#include <new>

#include "core/journal/journal.h"

namespace QELProxy {

int IDSetTree::Insert(uint32_t id) noexcept
{
    if (id == 0)
        return 0;
    try {
        ids_.insert(id);
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

bool IDSetTree::Delete(uint32_t id) noexcept
{
    return ids_.erase(id) != 0;
}

bool IDSetTree::Contains(uint32_t id) const noexcept
{
    return ids_.count(id) != 0;
}

bool IDSetTree::Traverse(VisitProc visit, void* arg) const
{
    for (uint32_t id : ids_) {
        uint32_t cell = id; // visitors see a copy: the order must not change
        if (!visit(&cell, arg))
            return false;
    }
    return true;
}

bool IDSetTree::Add(const IDSetTree& other) noexcept
{
    if (&other != this)
        for (uint32_t id : other.ids_)
            Insert(id);
    return true;
}

bool IDSetTree::Subtract(const IDSetTree& other) noexcept
{
    if (&other == this)
        return true;
    for (uint32_t id : other.ids_)
        ids_.erase(id);
    return true;
}

bool IDSetTree::Split(uint32_t n, IDSetTree* destination) noexcept
{
    if (destination == nullptr || destination == this)
        return false;
    bool moved = false;
    // Node handles move without allocating, so a split cannot fail halfway.
    for (; n > 0 && !ids_.empty(); --n) {
        destination->ids_.insert(ids_.extract(ids_.begin()));
        moved = true;
    }
    return moved;
}

namespace {

void sAppendRun(std::string& text, uint32_t first, uint32_t length)
{
    if (first == 0)
        return;
    if (!text.empty())
        text += ',';
    text += std::to_string(first);
    if (length > 1) {
        text += ':';
        text += std::to_string(first + (length - 1));
    }
}

} // namespace

std::string IDSetTree::AsString() const
{
    std::string text;
    uint32_t first = 0;
    uint32_t length = 0;
    for (uint32_t id : ids_) {
        // 64-bit so that a run ending at 4294967295 cannot wrap onto 0.
        if (first != 0 && static_cast<uint64_t>(first) + length == id) {
            ++length;
            continue;
        }
        sAppendRun(text, first, length);
        first = id;
        length = 1;
    }
    sAppendRun(text, first, length);
    return text;
}

QELError QELDBG_MessageSet(u64 parent, const IDSetTree* set)
{
    if (QELDBG_Procs() == nullptr || parent == 0 || set == nullptr)
        return 0;
    const std::string text = set->AsString();
    QELDBG_SetText(parent, "MessageSet", text.c_str());
    return 0;
}

} // namespace QELProxy
