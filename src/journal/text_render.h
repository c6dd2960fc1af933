// The journal as text: one line per operation, or a node's subtree indented.
#pragma once

#include <string>
#include <string_view>

#include "QELdyndebug.h"
#include "journal/node_store.h"

namespace journal {

// Bytes with backslash escapes for everything but printable ASCII.
void AppendEscaped(std::string& out, std::string_view bytes);

// "new 12 io under 5", "set 12 req=8192", "end 12".
std::string RenderOp(const QELDBG_Op& op);

// The node and its descendants, two blanks of indent per level, one value per
// line; at most `maxLines` lines (0: no limit).
std::string RenderSubtree(const NodeStore& store, QELDBG_NodeID id, size_t maxLines = 0);

} // namespace journal
