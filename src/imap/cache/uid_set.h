// A set of 32-bit UIDs kept as sorted, disjoint, never-adjacent ranges, with
// the IMAP sequence-set text form ("1:3,7,9:10") that the cache also stores.
// A cursor remembers the range last found, so ascending runs of Find, Insert
// and Remove cost constant time per call. Not locked: owners lock.
#pragma once

#include <cstdint>

namespace QELProxy {

struct UIDRange {
    uint32_t first;
    uint32_t last;
    UIDRange* next;
    UIDRange* previous;
};

// Walks a set in ascending order. The set must outlive it and stay unchanged.
class UIDSetIterator {
public:
    explicit UIDSetIterator(const UIDRange* start) noexcept
        : current_(start), uid_(start ? start->first : 0)
    {
    }
    bool Done() const noexcept { return current_ == nullptr; }
    // -11978 once done.
    unsigned int GetUID() const;
    void Advance();

private:
    const UIDRange* current_;
    uint32_t uid_;
};

class UIDSet {
public:
    UIDSet() noexcept = default;
    ~UIDSet() { Clear(); }
    UIDSet(const UIDSet&) = delete;
    UIDSet& operator=(const UIDSet&) = delete;

    bool Find(unsigned int uid) const;
    void Insert(unsigned int uid);
    // Every number from first to last inclusive; first above last: -12000.
    void InsertRange(unsigned int first, unsigned int last);
    void Remove(unsigned int uid);
    // Up to 2^32, so 64 bits.
    uint64_t Count() const noexcept;
    void Clear() noexcept;
    UIDSetIterator GetIterator() const noexcept { return UIDSetIterator(head_); }

    // The text form in a malloc'd, NUL-terminated block the caller frees;
    // *length (when given) excludes the NUL. The empty set writes "".
    void Write(unsigned char** text, unsigned long* length) const;
    // Replaces the contents by the set the text names (need not be
    // NUL-terminated). Text that is not wholly a comma-separated list of
    // numbers and ranges: -11444, keeping what was inserted before the fault.
    void Parse(const unsigned char* text, unsigned long length);

    // Links a new range between two neighbours (the head when there is no
    // previous), and unlinks and frees one.
    void IntegrateNewRange(UIDRange* previous, UIDRange* next, unsigned int first,
                           unsigned int last);
    void DeintegrateRange(UIDRange* range) noexcept;

    // For checks of the representation.
    const UIDRange* Head() const noexcept { return head_; }
    const UIDRange* Cursor() const noexcept { return cursor_; }

private:
    // The range holding uid, or null; leaves the cursor on the last range
    // starting at or below uid (the head when uid lies below every range).
    UIDRange* Search(uint32_t uid) const noexcept;

    UIDRange* head_ = nullptr;
    mutable UIDRange* cursor_ = nullptr;
};

} // namespace QELProxy
