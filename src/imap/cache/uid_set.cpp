#include "imap/cache/uid_set.h"

#include <limits>

#include "QELerrors.h"
#include "imap/frame/exception.h"

namespace QELProxy {

constexpr uint32_t kMaxUID = std::numeric_limits<uint32_t>::max();

unsigned int UIDSetIterator::GetUID() const
{
    if (current_ == nullptr)
        QEL_THROW("UIDSetIterator::GetUID", kQELError_EndOfIteration);
    return uid_;
}

void UIDSetIterator::Advance()
{
    if (current_ == nullptr)
        QEL_THROW("UIDSetIterator::Advance", kQELError_EndOfIteration);
    // Compared before incrementing: the last number may be 4294967295.
    if (uid_ != current_->last) {
        ++uid_;
        return;
    }
    current_ = current_->next;
    if (current_ != nullptr)
        uid_ = current_->first;
}

UIDRange* UIDSet::Search(uint32_t uid) const noexcept
{
    UIDRange* range = (cursor_ != nullptr && uid >= cursor_->first) ? cursor_ : head_;
    while (range != nullptr) {
        cursor_ = range;
        if (uid >= range->first && uid <= range->last)
            return range;
        if (range->next == nullptr || range->next->first > uid)
            return nullptr;
        range = range->next;
    }
    return nullptr;
}

bool UIDSet::Find(unsigned int uid) const
{
    return Search(uid) != nullptr;
}

void UIDSet::Insert(unsigned int uid)
{
    if (head_ == nullptr) {
        IntegrateNewRange(nullptr, nullptr, uid, uid);
        return;
    }
    if (Search(uid) != nullptr)
        return;
    if (uid < head_->first) {
        if (head_->first == uid + 1)
            head_->first = uid;
        else
            IntegrateNewRange(nullptr, head_, uid, uid);
        return;
    }
    // The cursor is the range below uid; its last is below uid, so uid > 0,
    // and a next range starts above uid, so uid < 4294967295 when there is one.
    UIDRange* before = cursor_;
    UIDRange* after = before->next;
    if (before->last == uid - 1) {
        before->last = uid;
        if (after != nullptr && after->first == uid + 1) {
            before->last = after->last;
            DeintegrateRange(after);
        }
    } else if (after != nullptr && after->first == uid + 1) {
        after->first = uid;
    } else {
        IntegrateNewRange(before, after, uid, uid);
    }
}

void UIDSet::InsertRange(unsigned int first, unsigned int last)
{
    if (first > last)
        QEL_THROW("UIDSet::InsertRange", kQELError_BadParameters);
    // Merged in one step (one number at a time, a range such as 1:4000000000
    // would take billions of steps); the result is the same set.
    Search(first);
    UIDRange* previous = nullptr; // the last range that stays wholly below
    UIDRange* range = head_;
    if (cursor_ != nullptr && cursor_->first <= first) {
        previous = cursor_;
        range = cursor_;
        if (cursor_->last < first && cursor_->last + 1 != first) {
            range = cursor_->next;
        } else {
            previous = cursor_->previous;
        }
    }
    // `range` is the first range that touches or follows [first, last].
    if (range == nullptr || (last != kMaxUID && range->first > last + 1)) {
        IntegrateNewRange(previous, range, first, last);
        return;
    }
    if (first < range->first)
        range->first = first;
    if (last > range->last)
        range->last = last;
    while (range->next != nullptr &&
           (range->last == kMaxUID || range->next->first <= range->last + 1)) {
        UIDRange* merged = range->next;
        if (merged->last > range->last)
            range->last = merged->last;
        DeintegrateRange(merged);
    }
    cursor_ = range;
}

void UIDSet::Remove(unsigned int uid)
{
    UIDRange* range = Search(uid);
    if (range == nullptr)
        return;
    if (range->first == range->last) {
        DeintegrateRange(range);
    } else if (uid == range->first) {
        range->first = uid + 1;
    } else if (uid == range->last) {
        range->last = uid - 1;
    } else {
        IntegrateNewRange(range, range->next, uid + 1, range->last);
        range->last = uid - 1;
    }
}

uint64_t UIDSet::Count() const noexcept
{
    uint64_t count = 0;
    for (const UIDRange* range = head_; range != nullptr; range = range->next)
        count += uint64_t(range->last) - range->first + 1;
    return count;
}

void UIDSet::Clear() noexcept
{
    while (head_ != nullptr) {
        UIDRange* next = head_->next;
        delete head_;
        head_ = next;
    }
    cursor_ = nullptr;
}

void UIDSet::IntegrateNewRange(UIDRange* previous, UIDRange* next, unsigned int first,
                               unsigned int last)
{
    auto* range = new UIDRange{first, last, next, previous};
    if (previous != nullptr)
        previous->next = range;
    else
        head_ = range;
    if (next != nullptr)
        next->previous = range;
}

void UIDSet::DeintegrateRange(UIDRange* range) noexcept
{
    if (range->previous != nullptr)
        range->previous->next = range->next;
    else
        head_ = range->next;
    if (range->next != nullptr)
        range->next->previous = range->previous;
    if (cursor_ == range || head_ == nullptr)
        cursor_ = nullptr;
    delete range;
}

} // namespace QELProxy
