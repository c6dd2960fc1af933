// The set of live blocks of the layer's allocator. QELFreeData must refuse a
// pointer it did not hand out without reading the memory around it (which
// could be unmapped or belong to another allocator), so every block is
// registered here while it lives. Sharded to keep threads apart.
#pragma once

namespace qel::sdk {

// False when the registry could not take the entry (out of memory).
bool RegisterBlock(const void* block) noexcept;
// True when the block was live; it is no longer afterwards.
bool UnregisterBlock(const void* block) noexcept;
bool IsRegisteredBlock(const void* block) noexcept;

}  // namespace qel::sdk
