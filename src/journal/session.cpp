#include "journal/session.h"

#include <algorithm>
#include <atomic>

#include "journal/dump_file.h"
#include "journal/text_render.h"

QELDBG_Session::QELDBG_Session(std::string sessionName, QELDBG_NodeID root, u32 maxNodes)
    : name(std::move(sessionName)), store(root)
{
    store.SetMaxNodes(maxNodes);
}

namespace journal {

namespace {

std::atomic<QELDBG_NodeID> sNextNodeID{1};

struct Library {
    std::mutex mutex;
    int initCount = 0;
    SessionRef defaultSession;
    std::vector<SessionRef> sessions; // every live session, the default one too
    u32 maxNodes = kDefaultMaxNodes;
    std::string dumpPath;
    std::string trigger;
    std::unordered_set<QELDBG_Processor*> loose; // made and in no session yet
};

Library& State()
{
    static Library library;
    return library;
}

// An echo from one session to another and back must not go round forever.
thread_local int sProcessorDepth = 0;
constexpr int kMaxProcessorDepth = 4;

// Counts one level of processing for as long as it lives (also when a
// processor throws).
class ProcessorLevel {
public:
    ProcessorLevel() { ++sProcessorDepth; }
    ~ProcessorLevel() { --sProcessorDepth; }
    ProcessorLevel(const ProcessorLevel&) = delete;
    ProcessorLevel& operator=(const ProcessorLevel&) = delete;
};

bool ApplyToStore(NodeStore& store, const QELDBG_Op& op)
{
    switch (op.kind) {
    case kQELDBG_Op_NewNode:
        return store.Add(op.node, op.parent, op.name != nullptr ? op.name : "");
    case kQELDBG_Op_Value:
        return store.AddValue(op.node, op);
    case kQELDBG_Op_EndNode:
        return store.End(op.node);
    default:
        return false;
    }
}

bool IsTrigger(const QELDBG_Session& session, const QELDBG_Op& op)
{
    if (op.kind != kQELDBG_Op_EndNode)
        return false;
    std::string trigger;
    {
        std::lock_guard lock(State().mutex);
        trigger = State().trigger;
    }
    const Node* node = session.store.Find(op.node);
    return !trigger.empty() && node != nullptr && node->name == trigger;
}

} // namespace

QELDBG_NodeID NewNodeID()
{
    return sNextNodeID.fetch_add(1, std::memory_order_relaxed);
}

QELDBG_NodeID PeekNextNodeID()
{
    return sNextNodeID.load(std::memory_order_relaxed);
}

QELError StartLibrary(const char* name)
{
    Library& state = State();
    std::lock_guard lock(state.mutex);
    if (state.initCount == 0) {
        auto session = std::make_shared<QELDBG_Session>(name != nullptr ? name : "", NewNodeID(),
                                                        state.maxNodes);
        state.sessions.push_back(session);
        state.defaultSession = std::move(session);
    }
    ++state.initCount;
    return kQELError_NoErr;
}

bool EndLibrary()
{
    Library& state = State();
    SessionRef last;
    std::vector<SessionRef> sessions;
    std::unordered_set<QELDBG_Processor*> loose;
    {
        std::lock_guard lock(state.mutex);
        if (state.initCount == 0 || --state.initCount > 0)
            return false;
        last = std::move(state.defaultSession);
        sessions.swap(state.sessions);
        loose.swap(state.loose);
        state.trigger.clear();
    }
    for (QELDBG_Processor* processor : loose)
        delete processor;
    WriteJournalFile(*last); // nothing without a journal file
    // Sessions go after the lock is released: processors may call back.
    return true;
}

SessionRef DefaultSession()
{
    std::lock_guard lock(State().mutex);
    return State().defaultSession;
}

SessionRef LiveSession(QELDBG_Session* session)
{
    if (session == nullptr)
        return nullptr;
    std::lock_guard lock(State().mutex);
    for (const SessionRef& live : State().sessions)
        if (live.get() == session)
            return live;
    return nullptr;
}

SessionRef NewSession(const char* name)
{
    Library& state = State();
    std::lock_guard lock(state.mutex);
    if (state.initCount == 0)
        return nullptr;
    auto session = std::make_shared<QELDBG_Session>(name != nullptr ? name : "", NewNodeID(),
                                                    state.maxNodes);
    state.sessions.push_back(session);
    return session;
}

QELError EndSession(QELDBG_Session* session)
{
    SessionRef gone;
    Library& state = State();
    std::lock_guard lock(state.mutex);
    if (session == nullptr || session == state.defaultSession.get())
        return kQELError_BadParameters;
    auto found = std::find_if(state.sessions.begin(), state.sessions.end(),
                              [session](const SessionRef& live) { return live.get() == session; });
    if (found == state.sessions.end())
        return kQELError_BadParameters;
    gone = std::move(*found);
    state.sessions.erase(found);
    return kQELError_NoErr;
}

QELError Configure(u32 maxNodes, const char* dumpPath)
{
    if (dumpPath != nullptr && dumpPath[0] != '\0' && dumpPath[0] != '/')
        return kQELError_BadParameters; // only a path the host spelled out in full
    std::vector<SessionRef> sessions;
    {
        std::lock_guard lock(State().mutex);
        if (maxNodes != 0)
            State().maxNodes = maxNodes;
        if (dumpPath != nullptr)
            State().dumpPath = dumpPath;
        sessions = State().sessions;
    }
    if (maxNodes != 0)
        for (const SessionRef& session : sessions) {
            std::lock_guard lock(session->mutex);
            session->store.SetMaxNodes(maxNodes);
        }
    return kQELError_NoErr;
}

QELError SetTrigger(const char* nodeName)
{
    std::lock_guard lock(State().mutex);
    State().trigger = nodeName != nullptr ? nodeName : "";
    return kQELError_NoErr;
}

void Apply(QELDBG_Session& session, const QELDBG_Op& op)
{
    std::lock_guard lock(session.mutex);
    ApplyToStore(session.store, op);
    if (sProcessorDepth < kMaxProcessorDepth) {
        const ProcessorLevel level;
        for (const auto& processor : session.processors)
            processor->process(session, op);
    }
    if (IsTrigger(session, op))
        WriteJournalFile(session);
}

QELDBG_Processor* KeepProcessor(std::unique_ptr<QELDBG_Processor> processor)
{
    if (processor == nullptr)
        return nullptr;
    std::lock_guard lock(State().mutex);
    State().loose.insert(processor.get());
    return processor.release();
}

QELError InsertProcessor(QELDBG_Session& session, QELDBG_Processor* processor)
{
    // The session's lock before the library's, as Apply takes them.
    std::lock_guard sessionLock(session.mutex);
    session.processors.reserve(session.processors.size() + 1); // may throw: nothing changed yet
    {
        std::lock_guard lock(State().mutex);
        if (State().loose.erase(processor) == 0)
            return kQELError_BadParameters; // not made here, already in a session, or freed
    }
    session.processors.emplace_back(processor);
    return kQELError_NoErr;
}

QELError FreeProcessor(QELDBG_Processor* processor)
{
    {
        std::lock_guard lock(State().mutex);
        if (processor == nullptr || State().loose.erase(processor) == 0)
            return kQELError_BadParameters;
    }
    delete processor;
    return kQELError_NoErr;
}

QELError WriteJournalFile(QELDBG_Session& session)
{
    std::string path;
    {
        std::lock_guard lock(State().mutex);
        path = State().dumpPath;
    }
    if (path.empty())
        return kQELError_NotAvailable;
    std::string text;
    {
        std::lock_guard lock(session.mutex);
        text = "journal \"";
        AppendEscaped(text, session.name);
        text.append("\": ").append(std::to_string(session.store.Count())).append(" nodes, ")
            .append(std::to_string(session.store.Evicted())).append(" evicted, ")
            .append(std::to_string(session.store.Refused())).append(" refused\n");
        text.append(RenderSubtree(session.store, session.store.Root()));
    }
    return WriteDumpFile(path, text);
}

} // namespace journal
