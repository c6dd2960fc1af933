// What logging records in the debug journal. Without the journal library
// loaded both do nothing.
#pragma once

#include "QELproxy.h"

// A "log" node for an entry about to be delivered: under the current journal,
// or under the entry's context node when `underContext` is set.
void QELProxyJournalLogEntry(const QELProxyEvent* logEvent, bool underContext);

// A "here" note for a failing check: line, file, label and the code.
void QELProxyJournalNoteHere(QELError err, const char* label, const char* file, u32 line);
