// Sessions (a bounded node tree with its chain of processors) and the
// library-wide state: the init count, the default session, the journal file.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "QELdyndebug.h"
#include "journal/node_store.h"

struct QELDBG_Processor {
    // Sees each operation after the source session applied it, under the
    // source session's lock.
    std::function<void(QELDBG_Session& source, const QELDBG_Op& op)> process;
};

struct QELDBG_Session {
    QELDBG_Session(std::string sessionName, QELDBG_NodeID root, u32 maxNodes);

    const std::string name;
    std::recursive_mutex mutex;
    journal::NodeStore store;
    std::vector<std::unique_ptr<QELDBG_Processor>> processors;
};

namespace journal {

using SessionRef = std::shared_ptr<QELDBG_Session>;

QELDBG_NodeID NewNodeID();
QELDBG_NodeID PeekNextNodeID();

// Counted start and end of the library; the first start makes the default
// session, the last end writes the journal file and drops everything (true).
QELError StartLibrary(const char* name);
bool EndLibrary();

// The default session, or null while the library is not started.
SessionRef DefaultSession();
// The session behind a caller's pointer, or null when it is not a live one.
SessionRef LiveSession(QELDBG_Session* session);
SessionRef NewSession(const char* name);
QELError EndSession(QELDBG_Session* session);

QELError Configure(u32 maxNodes, const char* dumpPath);
QELError SetTrigger(const char* nodeName);

// Applies one operation to the session's tree and passes it to its
// processors; ends of a node named by the trigger write the journal file.
void Apply(QELDBG_Session& session, const QELDBG_Op& op);

// Writes the session's tree to the journal file: -11975 without one.
QELError WriteJournalFile(QELDBG_Session& session);

// Processors belong to the library from their making until a session takes
// them: a processor is inserted once, into one session, which then owns it;
// one that was never inserted (or whose insertion failed) is freed by the
// host with FreeProcessor, or by the last cleanup.
QELDBG_Processor* KeepProcessor(std::unique_ptr<QELDBG_Processor> processor);
// -12000 unless the processor was made here and is not yet in a session.
QELError InsertProcessor(QELDBG_Session& session, QELDBG_Processor* processor);
QELError FreeProcessor(QELDBG_Processor* processor);

} // namespace journal
