#include "imap/session/imap_command.h"

#include <atomic>
#include <memory>

#include "imap/frame/exception.h"
#include "imap/session/imap_proxy.h"

namespace QELProxy {

namespace {

// The commands' bodies are not built yet: each drops the rest of its line
// (with the literal bytes it announces, so that none is read as a command)
// and fails as a command that could not be processed.
void sNotBuiltYet(IMAPProxy& proxy, const char* where)
{
    if (!proxy.DiscardRestOfCommandLine())
        return; // a literal the proxy cannot skip ended the session
    QEL_THROW(where, kQELError_NotAvailable);
}

std::atomic<FetchCommandMaker> gFetchCommandMaker{nullptr};

} // namespace

FetchCommandMaker SetFetchCommandMaker(FetchCommandMaker maker)
{
    return gFetchCommandMaker.exchange(maker);
}

const char* IMAPCommand::GetNameForType(EIMAPCommandType type)
{
    static const char* const kNames[] = {
        "invalid", nullptr,      nullptr,     "UID",       "FETCH",        "STORE",
        "EXPUNGE", "CAPABILITY", "NOOP",      "LIST",      "LSUB",         "SELECT",
        "STATUS",  "SEARCH",     "SUBSCRIBE", "UNSUBSCRIBE", "LOGIN",      "AUTHENTICATE",
        "CHECK",   "CLOSE",      "COPY",      "RENAME",    "APPEND",       "CREATE",
        "DELETE",  "EXAMINE",    "LOGOUT",    "STARTTLS",  "OVID",         "IDLE",
    };
    static const char* const kUIDNames[] = {"UID_FETCH", "UID_STORE", "UID_SEARCH", "UID_COPY"};
    const char* name = nullptr;
    if (type < std::size(kNames))
        name = kNames[type];
    else if (type >= kIMAPCommand_UID_FETCH && type <= kIMAPCommand_UID_COPY)
        name = kUIDNames[type - kIMAPCommand_UID_FETCH];
    return name != nullptr ? name : "unknown";
}

IMAPCommand* IMAPCommand::NewIMAPCommand(IMAPProxy& proxy, EIMAPCommandType type,
                                         const std::string& tag)
{
    switch (type) {
    case kIMAPCommand_IDLE:
        return new IMAPIdleCommand(type, tag);
    case kIMAPCommand_FETCH:
    case kIMAPCommand_UID_FETCH:
        if (const FetchCommandMaker maker = gFetchCommandMaker.load())
            return maker(proxy, type, tag);
        return new IMAPFetchPlaceholderCommand(type, tag, type == kIMAPCommand_UID_FETCH);
    default:
        return new OldSchoolIMAPCommand(type, tag);
    }
}

void IMAPFetchPlaceholderCommand::Run(IMAPProxy& proxy)
{
    sNotBuiltYet(proxy, "IMAPFetchCommand::Run");
}

} // namespace QELProxy
