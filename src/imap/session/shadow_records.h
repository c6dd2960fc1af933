// The per-message records of the mailbox shadow, indexed by sequence number.
// Removal marks a record and keeps a rank tree over the records still live,
// so a run of EXPUNGEs costs O(k log N) and not a move of every later record
// per line; the marked records are dropped in one pass before the next
// growth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QELProxy {

struct IMAPShadowMessage {
    uint32_t flags = 0; // 1 UID known, 2 header checked, 4 body checked, 8 ignored
    uint32_t uid = 0;
    uint32_t size = 0;  // RFC822.SIZE; 0 unknown
};

class ShadowRecords {
public:
    // Live records.
    uint32_t Count() const noexcept { return live_; }
    // The record of sequence number `seq` (1..Count(); the caller checks).
    IMAPShadowMessage& At(uint32_t seq);
    // Removes sequence number `seq` (1..Count()); the record as it was.
    IMAPShadowMessage Remove(uint32_t seq);
    // Appends zeroed records up to `count` live ones.
    void Grow(uint32_t count);
    // Every record back to zero, the count unchanged.
    void ZeroAll() noexcept;

private:
    // Drops the removed records and the rank tree.
    void Compact();
    void BuildRanks();
    // The index in records_ of the seq-th live record.
    size_t Locate(uint32_t seq) const noexcept;

    std::vector<IMAPShadowMessage> records_;
    // Removed marks and the Fenwick tree of live records, 1-based; empty
    // while nothing is removed.
    std::vector<uint8_t> removed_;
    std::vector<uint32_t> ranks_;
    uint32_t live_ = 0;
};

} // namespace QELProxy
