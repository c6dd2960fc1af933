// A journal note of the mailbox shadow, left only while the debug journal
// is loaded.
#pragma once

#include "core/journal/journal.h"

namespace QELProxy {

inline void MailboxJournalNote(const char* label)
{
    if (QELDBG_Procs() != nullptr)
        QELDBG_NewNode(label, QELDBG_GetJournal());
}

} // namespace QELProxy
