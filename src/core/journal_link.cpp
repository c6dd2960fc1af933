#include "core/journal_link.h"

// The journal library is not bound yet: the library runs without journal
// and console.
QELError QELDBG_Init(const char* /*owner*/) { return kQELError_NotAvailable; }
void QELDBG_Cleanup() {}
bool QELProxyJournalLoaded() { return false; }
void QELProxyJournalInstallConsoleCommands() {}
u64 QELProxyJournalCurrent() { return 0; }
u64 QELProxyJournalNewNode(u64 /*parent*/, const char* /*label*/) { return 0; }
void QELProxyJournalSetInteger(u64 /*node*/, const char* /*name*/, i64 /*value*/) {}
void QELProxyJournalPush(u64 /*node*/) {}
void QELProxyJournalPop() {}
void QELProxyJournalEndNode(u64 /*node*/) {}
u64 QELProxyJournalEventPre(u64 /*parent*/, const QELProxyEvent* /*event*/) { return 0; }
void QELProxyJournalEventPost(u64 /*node*/, const QELProxyEvent* /*event*/, QELError /*result*/) {}
