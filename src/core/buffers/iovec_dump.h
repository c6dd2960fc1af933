// I/O vectors in the debug journal. Without the journal, a parent node or a
// vector, nothing is written and 0 returned.
#pragma once

#include "QELtypes.h"
#include "core/buffers/iovec.h"

// An "iovec" node under `parent` with the integer "count" and, per segment,
// a "buff" node with the integer "len", the bytes and the integer "free"
// (the segment's ownership kind). The bytes are kept only while the journal
// may keep content (core/journal/journal_content.h); otherwise each segment shows
// its length and kind only. Returns the "iovec" node.
u64 QELDBG_QELIOVec(const QELIOVec* v, u64 parent);
// The same with the choice of showing the bytes made by the caller, for
// vectors that hold no message content (lists of header names and the like)
// or whose content the caller has judged.
u64 QELDBG_QELIOVecShowing(const QELIOVec* v, u64 parent, bool showBytes);
// Writes nothing and returns `parent`.
u64 QELDBG_QELIOVecValue(const QELIOVec* v, u64 parent);
