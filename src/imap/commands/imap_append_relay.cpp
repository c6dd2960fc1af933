// The filtered APPEND toward the server: the command under the client's
// tag with the upload's own length, each literal behind the server's
// continuation, and the server's replies relayed to the client.
#include "core/log/logging.h"
#include "imap/commands/imap_append_command.h"
#include "imap/frame/exception.h"
#include "imap/session/client_relay.h"

namespace QELProxy {

namespace {

constexpr const char* kWhere = "sHandleFilteredAPPENDCommand";

void sQueue(IMAPProxy& session, std::string_view bytes, bool flush = false)
{
    QEL_THROW_IF_ERROR(kWhere, ForwardToServer(session,
                                               reinterpret_cast<const unsigned char*>(bytes.data()),
                                               bytes.size(), flush));
}

// Sends what is queued and waits for the server's continuation. Anything
// else the server ends the command with goes to the client as its reply;
// false then.
bool sAwaitContinuation(IMAPProxy& session, const std::string& tag)
{
    sQueue(session, {}, true);
    EResponseType type = kIMAPResponse_Other;
    const std::string line = session.ReadUntilTaggedReply(
        tag, false, false, type, nullptr, IMAPProxy::kConsumeNone, IMAPProxy::kBlockingRead);
    if (session.state == kIMAPState_Ended)
        QEL_THROW(kWhere, kQELError_NotConnected);
    if (type == kIMAPResponse_Continuation)
        return true;
    _qelProxyLogDebug(&session.mailContext->header, "server refused the APPEND");
    session.client.Send(line);
    session.client.Flush();
    session.running.answered = true;
    return false;
}

} // namespace

void UploadAppend(IMAPProxy& session, const std::string& tag, const AppendRequest& request,
                  const UploadSegments& upload)
{
    uint64_t length = 0;
    for (const std::string_view segment : upload)
        length += segment.size();
    sQueue(session, tag + " APPEND " + request.mailbox);
    if (request.mailboxLiteral) {
        if (!sAwaitContinuation(session, tag))
            return;
        sQueue(session, request.name);
    }
    sQueue(session, request.flags + request.dateTime + " {" + std::to_string(length) + "}\r\n");
    if (!sAwaitContinuation(session, tag))
        return;
    for (const std::string_view segment : upload)
        sQueue(session, segment);
    sQueue(session, "\r\n", true);
    session.running.sentWhole = true;
    EResponseType type = kIMAPResponse_Other;
    QEL_THROW_IF_ERROR(kWhere, RelayTaggedReply(session, tag, true, true, &type, nullptr));
}

} // namespace QELProxy
