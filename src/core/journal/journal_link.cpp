// The core's journal calls (core/journal/journal_link.h) on the bound journal
// library (core/journal/journal.h).
#include "core/journal/journal_link.h"

#include "core/journal/journal.h"
#include "core/journal/journal_event_dump.h"
#include "core/journal/journal_traffic.h"
#include "core/service/tuning_options.h"

namespace {

// The "proxyset" console command.
QELError sSetEsotericOptionsCommand(QELDBG_Console* console, void* /*user*/,
                                    const char* /*command*/, u32 argumentCount,
                                    const QELDBG_Argument* arguments)
{
    const std::string text =
        QELProxyProxysetCommand(argumentCount, argumentCount == 1 ? arguments[0].value : nullptr);
    if (const QELDBG_DyndebugProcs* procs = QELDBG_Procs())
        procs->PrintToConsole(console, text.c_str(), static_cast<u32>(text.size()));
    return kQELError_NoErr;
}

} // namespace

bool QELProxyJournalLoaded()
{
    return QELDBG_Procs() != nullptr;
}

void QELProxyJournalInstallConsoleCommands()
{
    if (const QELDBG_DyndebugProcs* procs = QELDBG_Procs())
        procs->InstallCommand("proxyset", "<options>", "Set proxylib esoteric options.", nullptr,
                              &sSetEsotericOptionsCommand, 0);
}

u64 QELProxyJournalCurrent()
{
    return QELDBG_GetJournal();
}

u64 QELProxyJournalNewNode(u64 parent, const char* label)
{
    return QELDBG_NewNode(label, parent);
}

void QELProxyJournalSetInteger(u64 node, const char* name, i64 value)
{
    QELDBG_SetInteger(node, name, static_cast<i32>(value));
}

void QELProxyJournalPush(u64 node)
{
    QELDBG_PushJournal(node);
}

void QELProxyJournalPop()
{
    QELDBG_PopJournal();
}

void QELProxyJournalEndNode(u64 node)
{
    QELDBG_EndNode(node);
}

u64 QELProxyJournalEventPre(u64 parent, const QELProxyEvent* event)
{
    return QELDBG_ProxyLibEvent_Pre(parent, event);
}

void QELProxyJournalEventPost(u64 node, const QELProxyEvent* event, QELError result)
{
    QELDBG_ProxyLibEvent_Post(node, event, result);
    // A mark holds for the event it was made for only.
    QELProxyJournalClearSecrets();
}
