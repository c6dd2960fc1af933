#include "core/journal/log_journal.h"

#include "core/journal/journal.h"
#include "core/journal/journal_event_dump.h"
#include "core/service/proxy_context.h"

void QELProxyJournalLogEntry(const QELProxyEvent* logEvent, bool underContext)
{
    if (QELDBG_Procs() == nullptr)
        return;
    // Error entries belong to their context's node; without a context they
    // are not journaled at all.
    u64 parent = 0;
    if (!underContext)
        parent = QELDBG_GetJournal();
    else if (logEvent->context != nullptr)
        parent = logEvent->context->journalNode;
    QELDBG_EndNode(QELDBG_LogEvent(parent, logEvent));
}

void QELProxyJournalNoteHere(QELError err, const char* label, const char* file, u32 line)
{
    if (QELDBG_Procs() == nullptr)
        return;
    const u64 node = QELDBG_NewNode("here", QELDBG_GetJournal());
    QELDBG_SetInteger(node, "line", static_cast<i32>(line));
    QELDBG_SetText(node, "file", file);
    QELDBG_SetText(node, "label", label);
    QELDBG_SetInteger(node, "qel-err", err);
    QELDBG_EndNode(node);
}
