#include "core/journal/journal.h"

u64 QELDBG_GetJournal()
{
    const QELDBG_DyndebugProcs* procs = QELDBG_Procs();
    return procs == nullptr ? 0 : procs->GetJournal();
}

u64 QELDBG_NewNode(const char* name, u64 parent)
{
    const QELDBG_DyndebugProcs* procs = QELDBG_Procs();
    return procs == nullptr || parent == 0 ? 0 : procs->NewNode(name, parent);
}

u64 QELDBG_PushJournal(u64 node)
{
    const QELDBG_DyndebugProcs* procs = QELDBG_Procs();
    return procs == nullptr ? 0 : procs->PushJournal(node);
}

void QELDBG_PopJournal()
{
    if (const QELDBG_DyndebugProcs* procs = QELDBG_Procs())
        procs->PopJournal();
}

void QELDBG_EndNode(u64 node)
{
    const QELDBG_DyndebugProcs* procs = QELDBG_Procs();
    if (procs != nullptr && node != 0)
        procs->SetNode(node, kQELDBG_Tag_EndNode, 0);
}

// Each value goes through the variadic entry point with exactly the argument
// types its tag reads.
u64 QELDBG_SetInteger(u64 node, const char* label, i32 value)
{
    const QELDBG_DyndebugProcs* procs = QELDBG_Procs();
    if (procs != nullptr && node != 0)
        procs->SetNode(node, kQELDBG_Tag_Integer, label, static_cast<int>(value), 0);
    return node;
}

u64 QELDBG_SetBoolean(u64 node, const char* label, bool value)
{
    const QELDBG_DyndebugProcs* procs = QELDBG_Procs();
    if (procs != nullptr && node != 0)
        procs->SetNode(node, kQELDBG_Tag_Boolean, label, value ? 1 : 0, 0);
    return node;
}

u64 QELDBG_SetText(u64 node, const char* label, const char* text)
{
    const QELDBG_DyndebugProcs* procs = QELDBG_Procs();
    if (procs != nullptr && node != 0)
        procs->SetNode(node, kQELDBG_Tag_Text, label, text != nullptr ? text : "", 0);
    return node;
}

u64 QELDBG_SetCountedText(u64 node, const char* label, const void* text, u32 length)
{
    const QELDBG_DyndebugProcs* procs = QELDBG_Procs();
    if (procs != nullptr && node != 0)
        procs->SetNode(node, kQELDBG_Tag_CountedText, label, text, text != nullptr ? length : 0u,
                       0);
    return node;
}

u64 QELDBG_SetNote(u64 node, const char* text)
{
    const QELDBG_DyndebugProcs* procs = QELDBG_Procs();
    if (procs != nullptr && node != 0)
        procs->SetNode(node, kQELDBG_Tag_Note, text != nullptr ? text : "", 0);
    return node;
}

u64 QELDBG_SetBytes(u64 node, const void* bytes, u32 length)
{
    const QELDBG_DyndebugProcs* procs = QELDBG_Procs();
    if (procs != nullptr && node != 0)
        procs->SetNode(node, kQELDBG_Tag_Bytes, bytes, bytes != nullptr ? length : 0u, 0);
    return node;
}

u64 QELDBG_AddBuffer(u64 parent, const void* bytes, u32 length)
{
    const u64 node = QELDBG_NewNode("buff", parent);
    QELDBG_SetInteger(node, "len", static_cast<i32>(length));
    QELDBG_SetBytes(node, bytes, length);
    QELDBG_EndNode(node);
    return node;
}

QELDBG_JournalNode::~QELDBG_JournalNode()
{
    if (QELDBG_Procs() != nullptr) {
        QELDBG_EndNode(mNode);
        QELDBG_PopJournal();
    }
}
