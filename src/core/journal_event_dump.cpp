#include "core/journal_event_dump.h"

#include "core/journal.h"

u64 QELDBG_LogEvent(u64 parent, const QELProxyEvent* logEvent)
{
    if (QELDBG_Procs() == nullptr || parent == 0 || logEvent == nullptr)
        return 0;
    const u64 node = QELDBG_NewNode("log", parent);
    QELDBG_SetInteger(node, "lvl", logEvent->data.log.level);
    QELDBG_SetBytes(node, logEvent->data.log.text, logEvent->data.log.length);
    return node;
}
