// What the debug journal records of host events: the node describing an
// event before the handler runs, and its answers added afterwards. Traffic
// bytes go through core/journal/journal_traffic.h; no dump writes decrypted content
// or the data of cache records.
#pragma once

#include "QELproxy.h"

// A "log" node under `parent` with the integer "lvl" and the entry text as
// bytes; the node is left open. 0 without journal, parent or event.
u64 QELDBG_LogEvent(u64 parent, const QELProxyEvent* logEvent);

// The event's node under `parent` (0 without journal or parent); left open
// for the post dump.
u64 QELDBG_ProxyLibEvent_Pre(u64 parent, const QELProxyEvent* event);
// Adds the handler's answers and a non-zero result ("err") to the node; the
// dispatcher ends it.
void QELDBG_ProxyLibEvent_Post(u64 node, const QELProxyEvent* event, QELError result);
