// Each thread's current journal: a stack of pushed nodes.
#pragma once

#include "QELdyndebug.h"

namespace journal {

// The top of the calling thread's stack, or `fallback` when it is empty.
QELDBG_NodeID CurrentJournal(QELDBG_NodeID fallback);
QELDBG_NodeID PushJournal(QELDBG_NodeID node);
// Pops the top (nothing when empty) and returns the new top or `fallback`.
QELDBG_NodeID PopJournal(QELDBG_NodeID fallback);

} // namespace journal
