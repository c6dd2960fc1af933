// Reading a list of tagged values (ending with 0) into journal operations.
#pragma once

#include <cstdarg>

#include "journal/session.h"

namespace journal {

// Applies each value of the list to `node` in `session`; an unknown tag ends
// the list, since its arguments cannot be known. The end tag ends the node.
void ApplyTaggedValues(QELDBG_Session& session, QELDBG_NodeID node, va_list values);

} // namespace journal
