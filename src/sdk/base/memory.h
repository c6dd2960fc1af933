// The layer's one allocator. Every memory manager allocates from it, so a
// block can be freed by any thread under any context, also after the context
// that made it is gone. Managers only keep counters (leak diagnostics) and
// live as long as their owner or their last block.
#pragma once

#include <cstddef>
#include <optional>

#include "QELsdk.h"

namespace qel::sdk {

enum class BlockKind : u32 {
    Ordinary = 1,
    Secure = 2,          // from the locked secure heap
    SecureFallback = 3,  // secure heap missing or full: own pages, locked when allowed
};

struct MemoryMgrCounters {
    i64 blocks = 0;
    i64 bytes = 0;
};

// A new manager with one reference for its owner.
QELMemoryMgr* NewMemoryMgr() noexcept;
void RetainMemoryMgr(QELMemoryMgr* manager) noexcept;
void ReleaseMemoryMgr(QELMemoryMgr* manager) noexcept;
MemoryMgrCounters CountersOf(const QELMemoryMgr* manager) noexcept;

// Allocates a zero-filled block of the given kind (Secure may yield
// SecureFallback). Null on failure or for sizes above SIZE_MAX / 2.
void* AllocateBlock(QELMemoryMgr* manager, size_t size, BlockKind kind) noexcept;

// The kind of a live block of the layer, or nothing for any other pointer.
std::optional<BlockKind> KindOfBlock(const void* block) noexcept;
// True when the pages of a secure-fallback block could be locked.
bool IsBlockLocked(const void* block) noexcept;
// Size of a live block as requested (0 for a foreign pointer).
size_t SizeOfBlock(const void* block) noexcept;

}  // namespace qel::sdk
