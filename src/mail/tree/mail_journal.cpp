#include "mail/tree/mail_journal.h"

#include <cstring>

#include "core/journal/journal.h"
#include "core/journal/journal_content.h"
#include "mail/tree/mail_dump_policy.h"

namespace {

u64 sHere(const char* label, u32 line)
{
    const u64 node = QELDBG_NewNode("here", QELDBG_GetJournal());
    QELDBG_SetInteger(node, "line", static_cast<i32>(line));
    QELDBG_SetText(node, "file", kQELMailJournalSource);
    QELDBG_SetText(node, "label", label);
    return node;
}

// Pushes `node` when there is one; the matching pop is in Leave.
u64 sEnter(u64 node)
{
    if (node != 0)
        QELDBG_PushJournal(node);
    return node;
}

void sLeave(u64 node)
{
    if (node == 0 || QELDBG_Procs() == nullptr)
        return;
    QELDBG_EndNode(node);
    QELDBG_PopJournal();
}

} // namespace

QELMailJournalHere::QELMailJournalHere(const char* label, u32 line)
{
    if (QELDBG_Procs() != nullptr)
        mNode = sEnter(sHere(label, line));
}

QELMailJournalHere::~QELMailJournalHere()
{
    sLeave(mNode);
}

QELMailJournalScope::QELMailJournalScope(const char* name)
{
    if (QELDBG_Procs() != nullptr)
        mNode = sEnter(QELDBG_NewNode(name, QELDBG_GetJournal()));
}

QELMailJournalScope::~QELMailJournalScope()
{
    sLeave(mNode);
}

void QELMailJournalNote(const char* label, u32 line)
{
    if (QELDBG_Procs() != nullptr)
        QELDBG_EndNode(sHere(label, line));
}

void QELMailJournalInput(u64 node, const u8* data, u32 length,
                         const QELMailAnnotation* annotation)
{
    if (QELDBG_Procs() == nullptr || node == 0)
        return;
    QELDBG_SetInteger(node, "read", static_cast<i32>(length));
    QELDBG_AddContentBuffer(node, data, data != nullptr ? length : 0,
                            QELDBG_MayKeepContent() &&
                                !QELMailAnnotationSaysDecryptedInt(annotation));
}

void QELMailJournalCachedBody(u64 node, const QELMailPart* part, const u8* data, u32 length)
{
    if (QELDBG_Procs() == nullptr || node == 0)
        return;
    QELDBG_SetInteger(node, "write", static_cast<i32>(length));
    QELDBG_AddContentBuffer(node, data, length,
                            QELDBG_MayKeepContent() && !QELMailIsPartDecryptedInt(part));
}

void QELMailJournalName(u64 node, const char* label, const char* name, const QELMailPart* part)
{
    if (QELDBG_Procs() == nullptr || node == 0 || name == nullptr)
        return;
    if (part != nullptr && QELMailIsPartDecryptedInt(part))
        QELDBG_SetText(node, label, QELDBG_WithheldText(static_cast<u32>(std::strlen(name))).c_str());
    else
        QELDBG_SetText(node, label, name);
}
