// The allocator's limits for reusing freed memory (glibc). Left to itself,
// glibc maps each block of 128 KiB or more on its own and unmaps it when
// freed, raising that bound only to the largest block freed so far, and its
// heaps give back free memory above twice the bound: a relayed message maps
// (and faults in, page by page) much of its window, copies and output anew.
#include "qelhost/memory_reuse.h"

#include <malloc.h>

namespace qelhost {

bool KeepFreedMemoryForReuse()
{
    // Each setting also stops glibc's own moving of these bounds.
    const bool mapped = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kReusedBlockLimit)) == 1;
    const bool trimmed = mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeMemory)) == 1;
    return mapped && trimmed;
}

} // namespace qelhost
