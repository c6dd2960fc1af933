// APPEND while the host keeps a sent-items folder list: the proxy reads the
// whole command itself (answering the client's literals with its own
// continuation), shows the message to the host with the stored-message
// event and uploads what the host decided under the client's tag.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QELproxy.h"
#include "imap/session/imap_proxy.h"

namespace QELProxy {

// One APPEND as the client wrote it. The texts are copies; the message
// stays in the client window (`messageStart`, `messageEnd`, offsets from
// its first unconsumed byte) until the upload has been queued.
struct AppendRequest {
    std::string mailbox;     // the argument as written: atom, quoted string or literal header
    bool mailboxLiteral = false;
    std::string name;        // atom or literal bytes as they are, quoted string unquoted
    std::string flags;       // " (...)" or empty
    std::string dateTime;    // " \"...\"" or empty
    uint64_t messageStart = 0;
    uint64_t messageEnd = 0;
};

// Reads the command's arguments through the CRLF behind the message. False
// when the client already has its tagged reply (an empty or too large
// literal) and nothing more is to be done. Throws the no-match error for
// arguments the grammar refuses; a failure to read bytes the proxy invited
// ends the session.
bool ReadAppendRequest(IMAPProxy& session, const std::string& tag, AppendRequest& request);

// Asks the host, then uploads the bytes it chose or refuses the command.
void FilterAndUploadAppend(IMAPProxy& session, const std::string& tag,
                           const AppendRequest& request);

// Writes "<tag><text>" to the client at once; the command counts as
// answered.
void AnswerAppend(IMAPProxy& session, const std::string& tag, std::string_view text);

// The byte segments of an upload, in order.
using UploadSegments = std::vector<std::string_view>;

// The upload under the client's tag: the mailbox (behind the server's
// continuation for a literal), the flags and date, the message literal
// behind the server's continuation, then the server's replies relayed.
void UploadAppend(IMAPProxy& session, const std::string& tag, const AppendRequest& request,
                  const UploadSegments& upload);

// APPEND relayed as it stands (an empty sent-items list).
QELError HandlePlainAPPENDCommand(QELProxyNewIMAP4Context* context, const u8* tag,
                                  u32 tagLength);
// APPEND taken apart; every exception inside becomes its code.
QELError HandleFilteredAPPENDCommand(QELProxyNewIMAP4Context* context, const u8* tag,
                                     u32 tagLength);

} // namespace QELProxy
