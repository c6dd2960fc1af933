#include "core/buffers/iovec_dump.h"

#include "core/journal/journal.h"
#include "core/journal/journal_content.h"

u64 QELDBG_QELIOVec(const QELIOVec* v, u64 parent)
{
    return QELDBG_QELIOVecShowing(v, parent, QELDBG_MayKeepContent());
}

u64 QELDBG_QELIOVecShowing(const QELIOVec* v, u64 parent, bool showBytes)
{
    if (QELDBG_Procs() == nullptr || v == nullptr || parent == 0)
        return 0;
    const u64 node = QELDBG_NewNode("iovec", parent);
    QELDBG_SetInteger(node, "count", static_cast<i32>(v->count));
    for (u32 i = 0; i < v->count; ++i) {
        const u64 segment = QELDBG_NewNode("buff", node);
        QELDBG_SetInteger(segment, "len", static_cast<i32>(v->items[i].length));
        QELDBG_SetContentBytes(segment, v->items[i].data, v->items[i].length, showBytes);
        QELDBG_SetInteger(segment, "free", v->kinds[i]);
        QELDBG_EndNode(segment);
    }
    QELDBG_EndNode(node);
    return node;
}

u64 QELDBG_QELIOVecValue(const QELIOVec* /*v*/, u64 parent)
{
    return parent;
}
