// How the process allocator keeps freed memory: a large message's buffers
// are reused by the next message instead of being handed back to the system
// and mapped anew, which costs a page fault per page touched again.
#pragma once

#include <cstddef>

namespace qelhost {

// Blocks below this size come from the allocator's heaps (kept and reused);
// larger ones are mapped for themselves and given back when freed.
inline constexpr size_t kReusedBlockLimit = size_t{32} << 20;
// Free memory a heap keeps at its top before giving the rest back.
inline constexpr size_t kKeptFreeMemory = size_t{64} << 20;

// Sets both limits for the whole process; false when the allocator refused
// one. Call before the first connection's thread starts.
bool KeepFreedMemoryForReuse();

} // namespace qelhost
