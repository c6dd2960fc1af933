// IDSetTree: the ordered set of message numbers (sequence numbers or UIDs,
// as its user decides) that the FETCH machinery clumps, sorts and sends to
// the server as an IMAP sequence set. Members are non-zero. One session's
// thread uses a set; it has no lock.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "QELproxy.h"

namespace QELProxy {

class IDSetTree {
public:
    using VisitProc = bool (*)(uint32_t* cell, void* arg);

    IDSetTree() = default;
    IDSetTree(const IDSetTree&) = delete;
    IDSetTree& operator=(const IDSetTree&) = delete;

    bool Empty() const noexcept { return ids_.empty(); }
    uint32_t Size() const noexcept { return static_cast<uint32_t>(ids_.size()); }
    // Non-zero once `id` is a member (also when it already was); zero for
    // 0, which is never a member, and when no room is left.
    int Insert(uint32_t id) noexcept;
    bool Delete(uint32_t id) noexcept;
    bool Contains(uint32_t id) const noexcept;
    void Clear() noexcept { ids_.clear(); }
    // Ascending; false as soon as a visit returns false.
    bool Traverse(VisitProc visit, void* arg) const;
    bool Add(const IDSetTree& other) noexcept;
    bool Subtract(const IDSetTree& other) noexcept;
    // Moves the n smallest members into `destination`; true when any moved.
    bool Split(uint32_t n, IDSetTree* destination) noexcept;
    // "1:3,5,7:8"; empty for an empty set.
    std::string AsString() const;

    uint32_t First() const noexcept { return ids_.empty() ? 0 : *ids_.begin(); }
    uint32_t Last() const noexcept { return ids_.empty() ? 0 : *ids_.rbegin(); }

private:
    std::set<uint32_t> ids_;
};

// Records the set's text as a value of `parent` when the journal is loaded;
// 0 and nothing otherwise.
QELError QELDBG_MessageSet(u64 parent, const IDSetTree* set);

} // namespace QELProxy
