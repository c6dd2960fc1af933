// The library's exported entry points: argument checks, then the journal's
// own modules, each inside the guard that keeps exceptions from the C host.
#include "QELdyndebug.h"

#include "journal/console.h"
#include "journal/entry_guard.h"
#include "journal/current_journal.h"
#include "journal/processors.h"
#include "journal/session.h"
#include "journal/tagged_values.h"

using journal::SessionRef;

namespace {

QELDBG_NodeID RootOf(const SessionRef& session)
{
    return session == nullptr ? 0 : session->store.Root();
}

QELDBG_NodeID NewNodeIn(const SessionRef& session, const char* name, QELDBG_NodeID parent)
{
    if (session == nullptr)
        return 0;
    QELDBG_Op op{};
    op.kind = kQELDBG_Op_NewNode;
    op.node = journal::NewNodeID();
    op.parent = parent != 0 ? parent : session->store.Root();
    op.name = name != nullptr ? name : "";
    journal::Apply(*session, op);
    return op.node;
}

QELDBG_NodeID SetNodeIn(const SessionRef& session, QELDBG_NodeID node, va_list values)
{
    if (session != nullptr && node != 0)
        journal::ApplyTaggedValues(*session, node, values);
    return node;
}

QELDBG_Processor* Release(std::unique_ptr<QELDBG_Processor> processor)
{
    return journal::KeepProcessor(std::move(processor));
}

} // namespace

u32 bQELDBG_Capabilities(void)
{
    return kQELDBG_Capability_Journal | kQELDBG_Capability_Console |
           kQELDBG_Capability_DumpFile | kQELDBG_Capability_Sessions |
           kQELDBG_Capability_Processors;
}

static QELError sInit(const char* name)
{
    return journal::StartLibrary(name);
}

QELError bQELDBG_Init(const char* name)
{
    return journal::Guarded(kQELError_OutOfMemory, [&] { return sInit(name); });
}

static QELError sConfigureDebugging(u32 maxNodes, const char* dumpPath)
{
    return journal::Configure(maxNodes, dumpPath);
}

QELError bQELDBG_ConfigureDebugging(u32 maxNodes, const char* dumpPath)
{
    return journal::Guarded(kQELError_OutOfMemory,
                            [&] { return sConfigureDebugging(maxNodes, dumpPath); });
}

static void sCleanup(void)
{
    if (journal::EndLibrary())
        journal::ForgetCommands();
}

void bQELDBG_Cleanup(void)
{
    journal::Guarded([&] { sCleanup(); });
}

static QELDBG_Session* sGetMulchSession(void)
{
    return journal::DefaultSession().get();
}

QELDBG_Session* bQELDBG_GetMulchSession(void)
{
    return journal::Guarded(nullptr, [&] { return sGetMulchSession(); });
}

static QELError sFlushSession(QELDBG_Session* session)
{
    SessionRef live = journal::LiveSession(session);
    return live == nullptr ? kQELError_BadParameters : journal::WriteJournalFile(*live);
}

QELError bQELDBG_FlushSession(QELDBG_Session* session)
{
    return journal::Guarded(kQELError_OutOfMemory, [&] { return sFlushSession(session); });
}

static QELError sOp(QELDBG_Session* session, const QELDBG_Op* op)
{
    SessionRef live = journal::LiveSession(session);
    if (live == nullptr || op == nullptr || op->node == 0 || op->kind < kQELDBG_Op_NewNode ||
        op->kind > kQELDBG_Op_EndNode)
        return kQELError_BadParameters;
    journal::Apply(*live, *op);
    return kQELError_NoErr;
}

QELError bQELDBG_Op(QELDBG_Session* session, const QELDBG_Op* op)
{
    return journal::Guarded(kQELError_OutOfMemory, [&] { return sOp(session, op); });
}

static QELDBG_NodeID sNextNodeID(void)
{
    return journal::PeekNextNodeID();
}

QELDBG_NodeID bQELDBG_NextNodeID(void)
{
    return journal::Guarded(QELDBG_NodeID{0}, [&] { return sNextNodeID(); });
}

static QELDBG_NodeID sGetRootNode(QELDBG_Session* session)
{
    return RootOf(journal::LiveSession(session));
}

QELDBG_NodeID bQELDBG_GetRootNode(QELDBG_Session* session)
{
    return journal::Guarded(QELDBG_NodeID{0}, [&] { return sGetRootNode(session); });
}

static const char* sGetSessionName(QELDBG_Session* session)
{
    SessionRef live = journal::LiveSession(session);
    return live == nullptr ? nullptr : live->name.c_str();
}

const char* bQELDBG_GetSessionName(QELDBG_Session* session)
{
    return journal::Guarded(nullptr, [&] { return sGetSessionName(session); });
}

static QELDBG_Session* sNewSession(const char* name)
{
    return journal::NewSession(name).get();
}

QELDBG_Session* bQELDBG_NewSession(const char* name)
{
    return journal::Guarded(nullptr, [&] { return sNewSession(name); });
}

static QELError sEndSession(QELDBG_Session* session)
{
    return journal::EndSession(session);
}

QELError bQELDBG_EndSession(QELDBG_Session* session)
{
    return journal::Guarded(kQELError_OutOfMemory, [&] { return sEndSession(session); });
}

static QELDBG_Processor* sNewProcessor_EchoOpsToSession(QELDBG_Session* target)
{
    return Release(journal::EchoProcessor(journal::LiveSession(target)));
}

QELDBG_Processor* bQELDBG_NewProcessor_EchoOpsToSession(QELDBG_Session* target)
{
    return journal::Guarded(nullptr, [&] { return sNewProcessor_EchoOpsToSession(target); });
}

static QELDBG_Processor* sInitProcessor(QELDBG_ProcessorProc proc, void* user)
{
    return Release(journal::CallbackProcessor(proc, user));
}

QELDBG_Processor* bQELDBG_InitProcessor(QELDBG_ProcessorProc proc, void* user)
{
    return journal::Guarded(nullptr, [&] { return sInitProcessor(proc, user); });
}

static QELError sInsertProcessor(QELDBG_Session* session, QELDBG_Processor* processor)
{
    SessionRef live = journal::LiveSession(session);
    if (live == nullptr || processor == nullptr)
        return kQELError_BadParameters;
    return journal::InsertProcessor(*live, processor);
}

QELError bQELDBG_InsertProcessor(QELDBG_Session* session, QELDBG_Processor* processor)
{
    return journal::Guarded(kQELError_OutOfMemory,
                            [&] { return sInsertProcessor(session, processor); });
}

QELError bQELDBG_FreeProcessor(QELDBG_Processor* processor)
{
    return journal::Guarded(kQELError_OutOfMemory,
                            [&] { return journal::FreeProcessor(processor); });
}

static QELError sDeleteProcessors(QELDBG_Session* session)
{
    SessionRef live = journal::LiveSession(session);
    if (live == nullptr)
        return kQELError_BadParameters;
    std::lock_guard lock(live->mutex);
    live->processors.clear();
    return kQELError_NoErr;
}

QELError bQELDBG_DeleteProcessors(QELDBG_Session* session)
{
    return journal::Guarded(kQELError_OutOfMemory, [&] { return sDeleteProcessors(session); });
}

static QELError sDeleteProcessor(QELDBG_Session* session, QELDBG_Processor* processor)
{
    SessionRef live = journal::LiveSession(session);
    if (live == nullptr || processor == nullptr)
        return kQELError_BadParameters;
    std::lock_guard lock(live->mutex);
    auto& chain = live->processors;
    for (auto at = chain.begin(); at != chain.end(); ++at)
        if (at->get() == processor) {
            chain.erase(at);
            return kQELError_NoErr;
        }
    return kQELError_BadParameters;
}

QELError bQELDBG_DeleteProcessor(QELDBG_Session* session, QELDBG_Processor* processor)
{
    return journal::Guarded(kQELError_OutOfMemory,
                            [&] { return sDeleteProcessor(session, processor); });
}

static QELDBG_Processor* sNewProcessor_TextCoallate(QELDBG_TextProc proc, void* user)
{
    return Release(journal::CoallateTextProcessor(proc, user));
}

QELDBG_Processor* bQELDBG_NewProcessor_TextCoallate(QELDBG_TextProc proc, void* user)
{
    return journal::Guarded(nullptr, [&] { return sNewProcessor_TextCoallate(proc, user); });
}

static QELDBG_Processor* sNewProcessor_MulchToText(QELDBG_TextProc proc, void* user)
{
    return Release(journal::OpTextProcessor(proc, user));
}

QELDBG_Processor* bQELDBG_NewProcessor_MulchToText(QELDBG_TextProc proc, void* user)
{
    return journal::Guarded(nullptr, [&] { return sNewProcessor_MulchToText(proc, user); });
}

QELDBG_Processor* bQELDBG_NewProcessor_TextToMulch(QELDBG_Session* /*target*/)
{
    return nullptr;
}

static QELDBG_Processor* sNewProcessor_ValueCoallator(const char* label,
                                                      QELDBG_ProcessorProc proc, void* user)
{
    return Release(journal::ValueProcessor(label, proc, user));
}

QELDBG_Processor* bQELDBG_NewProcessor_ValueCoallator(const char* label, QELDBG_ProcessorProc proc,
                                                      void* user)
{
    return journal::Guarded(nullptr,
                            [&] { return sNewProcessor_ValueCoallator(label, proc, user); });
}

QELDBG_Processor* bQELDBG_NewProcessor_MulchCache(u32 /*maxOps*/)
{
    return nullptr;
}

static QELDBG_Processor* sNewProcessor_CopyFinishedNodesToSession(QELDBG_Session* target)
{
    return Release(journal::CopyFinishedProcessor(journal::LiveSession(target)));
}

QELDBG_Processor* bQELDBG_NewProcessor_CopyFinishedNodesToSession(QELDBG_Session* target)
{
    return journal::Guarded(nullptr,
                            [&] { return sNewProcessor_CopyFinishedNodesToSession(target); });
}

static QELDBG_Processor* sNewProcessor_stdio(FILE* stream)
{
    return Release(journal::StreamProcessor(stream));
}

QELDBG_Processor* bQELDBG_NewProcessor_stdio(FILE* stream)
{
    return journal::Guarded(nullptr, [&] { return sNewProcessor_stdio(stream); });
}

static QELDBG_NodeID sNewNode(const char* name, QELDBG_NodeID parent)
{
    return NewNodeIn(journal::DefaultSession(), name, parent);
}

QELDBG_NodeID bQELDBG_NewNode(const char* name, QELDBG_NodeID parent)
{
    return journal::Guarded(QELDBG_NodeID{0}, [&] { return sNewNode(name, parent); });
}

QELDBG_NodeID bQELDBG_SetNode(QELDBG_NodeID node, ...)
{
    va_list values;
    va_start(values, node);
    journal::Guarded([&] { SetNodeIn(journal::DefaultSession(), node, values); });
    va_end(values);
    return node;
}

static QELDBG_NodeID sSetNodeV(QELDBG_NodeID node, va_list values)
{
    return SetNodeIn(journal::DefaultSession(), node, values);
}

QELDBG_NodeID bQELDBG_SetNodeV(QELDBG_NodeID node, va_list values)
{
    return journal::Guarded(node, [&] { return sSetNodeV(node, values); });
}

static QELDBG_NodeID sSNewNode(QELDBG_Session* session, const char* name, QELDBG_NodeID parent)
{
    return NewNodeIn(journal::LiveSession(session), name, parent);
}

QELDBG_NodeID bQELDBG_SNewNode(QELDBG_Session* session, const char* name, QELDBG_NodeID parent)
{
    return journal::Guarded(QELDBG_NodeID{0}, [&] { return sSNewNode(session, name, parent); });
}

QELDBG_NodeID bQELDBG_SSetNode(QELDBG_Session* session, QELDBG_NodeID node, ...)
{
    va_list values;
    va_start(values, node);
    journal::Guarded([&] { SetNodeIn(journal::LiveSession(session), node, values); });
    va_end(values);
    return node;
}

static QELDBG_NodeID sSSetNodeV(QELDBG_Session* session, QELDBG_NodeID node, va_list values)
{
    return SetNodeIn(journal::LiveSession(session), node, values);
}

QELDBG_NodeID bQELDBG_SSetNodeV(QELDBG_Session* session, QELDBG_NodeID node, va_list values)
{
    return journal::Guarded(node, [&] { return sSSetNodeV(session, node, values); });
}

static QELDBG_NodeID sGetJournal(void)
{
    return journal::CurrentJournal(RootOf(journal::DefaultSession()));
}

QELDBG_NodeID bQELDBG_GetJournal(void)
{
    return journal::Guarded(QELDBG_NodeID{0}, [&] { return sGetJournal(); });
}

static QELDBG_NodeID sPushJournal(QELDBG_NodeID node)
{
    return journal::PushJournal(node);
}

QELDBG_NodeID bQELDBG_PushJournal(QELDBG_NodeID node)
{
    return journal::Guarded(node, [&] { return sPushJournal(node); });
}

static QELDBG_NodeID sPopJournal(void)
{
    return journal::PopJournal(RootOf(journal::DefaultSession()));
}

QELDBG_NodeID bQELDBG_PopJournal(void)
{
    return journal::Guarded(QELDBG_NodeID{0}, [&] { return sPopJournal(); });
}

static QELError sSetTrigger(const char* nodeName)
{
    return journal::SetTrigger(nodeName);
}

QELError bQELDBG_SetTrigger(const char* nodeName)
{
    return journal::Guarded(kQELError_OutOfMemory, [&] { return sSetTrigger(nodeName); });
}

static QELError sConsole(QELDBG_ConsoleReadProc readProc, QELDBG_ConsoleWriteProc writeProc,
                         void* reserved1, void* reserved2, void* user)
{
    if (reserved1 != nullptr || reserved2 != nullptr)
        return kQELError_BadParameters;
    return journal::RunConsole(readProc, writeProc, user);
}

QELError bQELDBG_Console(QELDBG_ConsoleReadProc readProc, QELDBG_ConsoleWriteProc writeProc,
                         void* reserved1, void* reserved2, void* user)
{
    return journal::Guarded(kQELError_OutOfMemory,
                            [&] {
                                return sConsole(readProc, writeProc, reserved1, reserved2, user);
                            });
}

static QELError sPrintToConsole(QELDBG_Console* console, const char* text, u32 length)
{
    return journal::PrintToConsole(console, text, length);
}

QELError bQELDBG_PrintToConsole(QELDBG_Console* console, const char* text, u32 length)
{
    return journal::Guarded(kQELError_OutOfMemory,
                            [&] { return sPrintToConsole(console, text, length); });
}

static QELError sReadFromConsole(QELDBG_Console* console, u8* buffer, u32 size, u32* count)
{
    return journal::ReadFromConsole(console, buffer, size, count);
}

QELError bQELDBG_ReadFromConsole(QELDBG_Console* console, u8* buffer, u32 size, u32* count)
{
    return journal::Guarded(kQELError_OutOfMemory,
                            [&] { return sReadFromConsole(console, buffer, size, count); });
}

static QELError sInstallCommand(const char* name, const char* argumentDescription,
                                const char* help, void* user, QELDBG_CommandProc handler,
                                u32 flags)
{
    if (flags != 0)
        return kQELError_BadParameters;
    return journal::InstallCommand(name, argumentDescription, help, user, handler);
}

QELError bQELDBG_InstallCommand(const char* name, const char* argumentDescription, const char* help,
                                void* user, QELDBG_CommandProc handler, u32 flags)
{
    return journal::Guarded(kQELError_OutOfMemory,
                            [&] {
                                return sInstallCommand(name, argumentDescription, help, user,
                                                       handler, flags);
                            });
}
