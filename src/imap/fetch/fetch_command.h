// The command object of FETCH and UID FETCH. The request is read when the
// object is made, so a line the grammar refuses is answered with the
// syntax error before anything runs; the record read is kept for the
// command's run.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "imap/fetch/fetch_command_info.h"
#include "imap/session/imap_command.h"

namespace QELProxy {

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

private:
    void Answer(IMAPProxy& proxy, const char* text);
    void Relay(IMAPProxy& proxy);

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
