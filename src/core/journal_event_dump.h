// What the debug journal records of host events.
#pragma once

#include "QELproxy.h"

// A "log" node under `parent` with the integer "lvl" and the entry text as
// bytes; the node is left open. 0 without journal, parent or event.
u64 QELDBG_LogEvent(u64 parent, const QELProxyEvent* logEvent);
