// The command object of FETCH and UID FETCH. The request is read when the
// object is made, so a line the grammar refuses is answered with the
// syntax error before anything runs; the run answers it in clumps of
// messages, each sorted into those answered from the cache, those fetched
// whole and decoded, and those relayed as the client asked them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imap/fetch/fetch_command_info.h"
#include "imap/grammar/imap_kinds.h"
#include "imap/session/imap_command.h"

namespace QELProxy {

class IMAPCacheMessage;

class IMAPFetchCommand : public IMAPCommand {
public:
    // What the run answers without the server: the request's line ended
    // (read through its CRLF, or at a literal announcement whose count was
    // refused before its continuation) and it was refused.
    enum class Refusal { None, Syntax, TooBig };

    // Reads the request at the client cursor, right behind the command
    // word. Throws the no-match for a request the grammar refuses while
    // the rest of its line is still unread (the command reader answers it)
    // and any failure that ended the session. A header-field literal the
    // client window cannot hold is refused with "NO [TOOBIG]" by the run.
    IMAPFetchCommand(IMAPProxy& proxy, EIMAPCommandType type, const std::string& tag);
    void Run(IMAPProxy& proxy) override;

    Refusal GetRefusal() const noexcept { return refusal_; }
    // The request's arguments as they go to the server, from the blank
    // behind the command word through the final CRLF.
    const std::string& ServerArguments() const noexcept { return arguments_; }

    const bool uid;
    // The request as read; null when it was refused.
    std::unique_ptr<QELProxyNewIMAP4FetchCommandInfo> info;

    using SetPtr = std::shared_ptr<IDSetTree>;
    using HeldMessages = std::vector<std::shared_ptr<IMAPCacheMessage>>;

    // Answers one clump; `reply` becomes the text of its last command.
    void FetchMany(IMAPProxy& proxy, const IDSetTree& clump, std::string& reply,
                   EResponseType& kind);
    // Sorts message n by its kind and by what the cache holds of it; an
    // absent output receives nothing.
    void SortMessage(u32 n, IMAPProxy& proxy, IDSetTree* encoded, IDSetTree* unknown,
                     IDSetTree* cached, IDSetTree* toBeCached);
    // Whether message n must be fetched whole, or its header alone with
    // the rest from the cache (then its entry is held).
    void SortUncachedMessage(u32 n, IMAPProxy& proxy, IDSetTree& whole, IDSetTree& headerOnly,
                             HeldMessages& held);

    // The paths; each returns the server's text for its last command.
    std::string FetchPassthroughs(IMAPProxy& proxy, const SetPtr& set, EResponseType& kind);
    std::string FetchUncached(IMAPProxy& proxy, const IDSetTree& set, EResponseType& kind);
    std::string FetchCached(IMAPProxy& proxy, const SetPtr& cached, IDSetTree& toBeCached,
                            EResponseType& kind);
    void FetchCachedNoPing(IMAPProxy& proxy, IDSetTree& set);

private:
    void Answer(IMAPProxy& proxy, const char* text);
    void Execute(IMAPProxy& proxy);
    std::string FetchUncachedSet(IMAPProxy& proxy, const IDSetTree& set, const char* section,
                                 EResponseType& kind);

    std::string arguments_;
    Refusal refusal_ = Refusal::None;
};

// The bytes of a request as the client sent them (literal announcements
// and their bytes included), with each literal written as a quoted string
// instead, so that the server needs no continuation. Only for requests
// already read: their literals are header-field names, which hold no CR,
// LF or 8-bit byte. Throws -12000 for a text that is not such a request.
std::string FetchArgumentsForServer(std::string_view request);

} // namespace QELProxy
