#include "imap/session/shadow_records.h"

#include <bit>

namespace QELProxy {

IMAPShadowMessage& ShadowRecords::At(uint32_t seq)
{
    return records_[ranks_.empty() ? seq - 1 : Locate(seq)];
}

IMAPShadowMessage ShadowRecords::Remove(uint32_t seq)
{
    if (ranks_.empty())
        BuildRanks();
    const size_t index = Locate(seq);
    const IMAPShadowMessage record = records_[index];
    removed_[index] = 1;
    for (size_t i = index + 1; i < ranks_.size(); i += i & (~i + 1))
        --ranks_[i];
    --live_;
    return record;
}

void ShadowRecords::Grow(uint32_t count)
{
    if (count <= live_)
        return;
    Compact();
    records_.resize(count);
    live_ = count;
}

void ShadowRecords::ZeroAll() noexcept
{
    for (IMAPShadowMessage& record : records_)
        record = IMAPShadowMessage{};
}

void ShadowRecords::Compact()
{
    if (ranks_.empty())
        return;
    size_t kept = 0;
    for (size_t i = 0; i < records_.size(); ++i)
        if (removed_[i] == 0)
            records_[kept++] = records_[i];
    records_.resize(kept);
    removed_.clear();
    removed_.shrink_to_fit();
    ranks_.clear();
    ranks_.shrink_to_fit();
}

void ShadowRecords::BuildRanks()
{
    const size_t n = records_.size();
    removed_.assign(n, 0);
    // Linear build: every node counts its own record, then passes its sum
    // to its parent.
    ranks_.assign(n + 1, 1);
    ranks_[0] = 0;
    for (size_t i = 1; i <= n; ++i) {
        const size_t parent = i + (i & (~i + 1));
        if (parent <= n)
            ranks_[parent] += ranks_[i];
    }
}

size_t ShadowRecords::Locate(uint32_t seq) const noexcept
{
    // Descends the tree: the largest position whose prefix holds fewer than
    // seq live records; the record after it is the seq-th.
    const size_t n = ranks_.size() - 1;
    size_t position = 0;
    uint32_t remaining = seq;
    for (size_t step = std::bit_floor(n); step != 0; step >>= 1) {
        const size_t next = position + step;
        if (next <= n && ranks_[next] < remaining) {
            position = next;
            remaining -= ranks_[next];
        }
    }
    return position; // 0-based index of the (position+1)-th slot
}

} // namespace QELProxy
