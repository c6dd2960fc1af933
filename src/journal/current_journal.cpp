#include "journal/current_journal.h"

#include <vector>

namespace journal {

namespace {

thread_local std::vector<QELDBG_NodeID> sJournalStack;

} // namespace

QELDBG_NodeID CurrentJournal(QELDBG_NodeID fallback)
{
    return sJournalStack.empty() ? fallback : sJournalStack.back();
}

QELDBG_NodeID PushJournal(QELDBG_NodeID node)
{
    sJournalStack.push_back(node);
    return node;
}

QELDBG_NodeID PopJournal(QELDBG_NodeID fallback)
{
    if (!sJournalStack.empty())
        sJournalStack.pop_back();
    return CurrentJournal(fallback);
}

} // namespace journal
