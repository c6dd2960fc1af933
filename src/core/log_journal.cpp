#include "core/log_journal.h"

// The journal library is not bound yet: nothing is journaled.
void QELProxyJournalLogEntry(const QELProxyEvent* /*logEvent*/, bool /*underContext*/) {}

void QELProxyJournalNoteHere(QELError /*err*/, const char* /*label*/, const char* /*file*/,
                             u32 /*line*/)
{
}
