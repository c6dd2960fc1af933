// The optional debug journal, seen from the proxy: loading the journal
// library, its bound entry points, and typed calls that do nothing while it
// is not loaded. A node id of 0 means no node; every call given 0 does
// nothing.
#pragma once

#include <atomic>
#include <string>

#include "QELdyndebug.h"
#include "QELproxy.h"

// The entry points of the journal library, in the order they are bound.
#define QELDBG_ENTRY_POINTS(X)                                                                  \
    X(Capabilities) X(Init) X(ConfigureDebugging) X(Cleanup) X(GetMulchSession)                 \
    X(FlushSession) X(Op) X(NextNodeID) X(GetRootNode) X(Console) X(GetSessionName)              \
    X(NewSession) X(EndSession) X(NewProcessor_EchoOpsToSession) X(InitProcessor)               \
    X(InsertProcessor) X(DeleteProcessors) X(DeleteProcessor) X(NewNode) X(SetNode) X(SetNodeV) \
    X(GetJournal) X(PopJournal) X(PushJournal) X(PrintToConsole) X(InstallCommand)              \
    X(ReadFromConsole) X(SetTrigger) X(NewProcessor_TextCoallate) X(NewProcessor_MulchToText)   \
    X(NewProcessor_TextToMulch) X(NewProcessor_ValueCoallator) X(NewProcessor_MulchCache)       \
    X(SNewNode) X(SSetNode) X(SSetNodeV) X(NewProcessor_CopyFinishedNodesToSession)            \
    X(NewProcessor_stdio)

struct QELDBG_DyndebugProcs {
#define QELDBG_PROC_FIELD(name) decltype(&bQELDBG_##name) name;
    QELDBG_ENTRY_POINTS(QELDBG_PROC_FIELD)
#undef QELDBG_PROC_FIELD
};

// The bound table while the journal is loaded, else null. Every journal call
// tests it first.
extern std::atomic<const QELDBG_DyndebugProcs*> gQELDBG_DyndebugProcs;

inline const QELDBG_DyndebugProcs* QELDBG_Procs()
{
    return gQELDBG_DyndebugProcs.load(std::memory_order_acquire);
}

// Loads the journal library and starts it under `name`; counted. -11975 when
// the library or one of its entry points is missing, else the library's own
// Init result. Only the library beside libQELproxy (or at the absolute path
// the host set) is loaded, never one found through the loader's search path.
// Called under the library mutex.
QELError QELDBG_Init(const char* name);
// Counted; the call that brings the count from 1 to 0 ends and unloads the
// library. Called under the library mutex.
void QELDBG_Cleanup();
// The file QELDBG_Init loads ("" while none can be found).
std::string QELDBG_LibraryPath();

// The calling thread's current journal node (0 without journal).
u64 QELDBG_GetJournal();
u64 QELDBG_NewNode(const char* name, u64 parent);
u64 QELDBG_PushJournal(u64 node);
void QELDBG_PopJournal();
void QELDBG_EndNode(u64 node);

// One value each; all return `node`.
u64 QELDBG_SetInteger(u64 node, const char* label, i32 value);
u64 QELDBG_SetBoolean(u64 node, const char* label, bool value);
u64 QELDBG_SetText(u64 node, const char* label, const char* text);
u64 QELDBG_SetCountedText(u64 node, const char* label, const void* text, u32 length);
u64 QELDBG_SetNote(u64 node, const char* text);
u64 QELDBG_SetBytes(u64 node, const void* bytes, u32 length);

// A "buff" node under `parent` with the integer "len" and the bytes; returns it.
u64 QELDBG_AddBuffer(u64 parent, const void* bytes, u32 length);

// Ends the node and pops the current journal when it goes out of scope.
class QELDBG_JournalNode {
public:
    explicit QELDBG_JournalNode(u64 node) : mNode(node) {}
    ~QELDBG_JournalNode();
    QELDBG_JournalNode(const QELDBG_JournalNode&) = delete;
    QELDBG_JournalNode& operator=(const QELDBG_JournalNode&) = delete;
    u64 Node() const { return mNode; }

private:
    u64 mNode;
};
