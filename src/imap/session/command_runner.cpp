// Running the oldest queued client command.
#include <optional>

#include "core/journal/journal.h"
#include "core/log/logging.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_proxy.h"
#include "imap/session/scope_exit.h"

namespace QELProxy {

void IMAPProxy::RunNextClientCommand()
{
    // What a command consumed of either side is dropped however it ends.
    IMAPClientConnection clientSide = client;
    IMAPServerConnection serverSide = server;
    ScopeExit consume([&clientSide, &serverSide] {
        clientSide.ConsumeReadBuffer();
        serverSide.ConsumeReadBuffer();
    });
    if (commands.empty())
        return;
    // Removed from the queue whether it runs, is refused or throws.
    const std::shared_ptr<IMAPCommand> command = commands.front();
    commands.pop_front();

    std::optional<QELDBG_JournalNode> journal;
    if (QELDBG_Procs() != nullptr) {
        const u64 node = QELDBG_NewNode("imap-cmd", QELDBG_GetJournal());
        if (node != 0) {
            QELDBG_SetText(node, "tag", command->tag.c_str());
            QELDBG_SetInteger(node, "cmd", static_cast<i32>(command->type));
            QELDBG_PushJournal(node);
            journal.emplace(node);
        }
    }

    QELProxyContext* header = &mailContext->header;
    running.Start(command->tag, mailContext->serverOutput.used);
    ScopeExit finished([this] { running = RunningCommand{}; });
    try {
        if (CheckStateForCommand(command->type, command->tag))
            command->Run(*this);
    } catch (const QELNetworkException&) {
        _qelProxyLogDebug(header, "Disconnected while processing command");
        state = kIMAPState_Ended;
    } catch (...) {
        _qelProxyLogDebug(header, "Command generated an exception");
        // The stale answers to a command of the proxy's own never reach
        // the client, nor are they taken for the next command's.
        if (!DrainOutstandingReply())
            return;
        // One tagged completion per command: the server's went already.
        if (running.answered)
            return;
        SendBAD(command->tag, " BAD Error in processing\r\n");
    }
}

} // namespace QELProxy
