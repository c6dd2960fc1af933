#include "core/journal/journal_content.h"

#include "core/journal/journal.h"
#include "core/log/log_levels.h"

bool QELDBG_MayKeepContent()
{
    return gGlobalLogLevel.load(std::memory_order_relaxed) >= kQELProxyLogLevel_DebugData;
}

std::string QELDBG_WithheldText(u32 length)
{
    return "<" + std::to_string(length) + " bytes withheld>";
}

u64 QELDBG_SetContentBytes(u64 node, const void* bytes, u32 length, bool show)
{
    if (QELDBG_Procs() == nullptr || node == 0)
        return node;
    if (show)
        return QELDBG_SetBytes(node, bytes, length);
    const std::string withheld = QELDBG_WithheldText(length);
    return QELDBG_SetBytes(node, withheld.data(), static_cast<u32>(withheld.size()));
}

u64 QELDBG_SetContentNote(u64 node, const void* bytes, u32 length, bool show)
{
    if (QELDBG_Procs() == nullptr || node == 0)
        return node;
    const std::string text = show && bytes != nullptr
                                 ? std::string(static_cast<const char*>(bytes), length)
                                 : QELDBG_WithheldText(length);
    // A note is NUL-terminated: bytes after an embedded NUL are not shown.
    return QELDBG_SetNote(node, text.c_str());
}

u64 QELDBG_AddContentBuffer(u64 parent, const void* bytes, u32 length, bool show)
{
    const u64 node = QELDBG_NewNode("buff", parent);
    QELDBG_SetInteger(node, "len", static_cast<i32>(length));
    QELDBG_SetContentBytes(node, bytes, length, show);
    QELDBG_EndNode(node);
    return node;
}
