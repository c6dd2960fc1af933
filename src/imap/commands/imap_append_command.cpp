// APPEND: the choice between the plain relay and the filtered path, and
// the filtered path's reading of the client's command. The proxy answers
// the client's literals itself here, so it checks each count before it
// invites the bytes and never reads inside bytes it invited.
#include "imap/commands/imap_append_command.h"

#include "core/log/logging.h"
#include "imap/commands/decode_quoted.h"
#include "imap/commands/relayed_commands.h"
#include "imap/frame/exception.h"
#include "imap/session/client_relay.h"
#include "imap/session/imap_mailbox.h"
#include "imap/session/literal_data.h"

namespace QELProxy {

namespace {

constexpr const char* kWhere = "sHandleFilteredAPPENDCommand";

[[noreturn]] void sNoMatch()
{
    QEL_THROW(kWhere, kQELError_MatchNotFound);
}

std::string sText(IMAPProxy& session, const QELProxyMailMatch& m)
{
    return std::string(ClientWindowBytes(session, static_cast<uint64_t>(m.start),
                                         static_cast<uint64_t>(m.end)));
}

// Reads what the proxy's continuation invited. The client sends those
// bytes whatever happens next, so a failure here ends the session: the
// proxy never reads commands inside them.
template <class Step>
void sInvitedRead(IMAPProxy& session, Step&& step)
{
    try {
        step();
    } catch (...) {
        const QELError err = CodeOfCurrentException();
        _qelProxyLogDebug(&session.mailContext->header,
                          "could not read the bytes of an APPEND literal; ending the session");
        session.EndSession(err != kQELError_NoErr ? err : kQELError_Unknown);
        throw;
    }
}

// A literal whose header "{n}" CRLF (`header`) ends at the client cursor:
// refused locally when empty or beyond what the window can hold (no
// continuation is sent, so a conforming client sends nothing), else invited
// with the proxy's own continuation and read whole, with the rest of its
// line buffered. False when the client has its reply.
bool sTakeLiteral(IMAPProxy& session, const std::string& tag, std::string_view header,
                  std::string_view emptyReply, QELProxyMailMatch& data)
{
    uint64_t count = 0;
    const bool counted = LiteralHeaderCount(header, count);
    if (counted && count == 0) {
        AnswerAppend(session, tag, emptyReply);
        return false;
    }
    // The whole window is for the literal: what came before is copied out.
    session.client.ConsumeReadBuffer();
    if (!counted || count > session.client.ReadBuffer()->maxBufferSize) {
        _qelProxyLogDebug(&session.mailContext->header, "APPEND literal too large; refused");
        AnswerAppend(session, tag, " NO [TOOBIG] Literal too large\r\n");
        return false;
    }
    sInvitedRead(session, [&] {
        QEL_THROW_IF_ERROR(kWhere, QELProxyNewIMAP4ReadLiteralData(&session.context,
                                                                   kQELProxyDirection_FromClient,
                                                                   static_cast<u32>(count),
                                                                   &data));
        session.client.BufferLine();
    });
    return true;
}

bool sReadMailbox(IMAPProxy& session, const std::string& tag, AppendRequest& request)
{
    QELProxyMailMatch m{};
    bool quoted = false;
    bool literal = false;
    if (!session.client.MatchSpaceAString(m, quoted, literal))
        sNoMatch();
    request.mailbox = sText(session, m);
    if (!literal) {
        request.name =
            quoted ? QELProxyNewIMAP4DecodeQuoted_string(request.mailbox) : request.mailbox;
        return true;
    }
    request.mailboxLiteral = true;
    QELProxyMailMatch data{};
    if (!sTakeLiteral(session, tag, request.mailbox, " NO Empty mailbox literal\r\n", data))
        return false;
    request.name = sText(session, data);
    return true;
}

} // namespace

void AnswerAppend(IMAPProxy& session, const std::string& tag, std::string_view text)
{
    std::string line = tag;
    line.append(text);
    session.client.Send(line);
    session.client.Flush();
    session.running.answered = true;
}

bool ReadAppendRequest(IMAPProxy& session, const std::string& tag, AppendRequest& request)
{
    IMAPClientConnection& client = session.client;
    client.BufferLine();
    if (!sReadMailbox(session, tag, request))
        return false;
    QELProxyMailMatch m{};
    if (client.MatchSpaceFlagList(m))
        request.flags = sText(session, m);
    if (client.MatchSpaceDateTime(m))
        request.dateTime = sText(session, m);
    QELProxyMailMatch header{};
    if (!client.MatchStrI(" ") || !client.MatchLiteral(header))
        sNoMatch();
    QELProxyMailMatch message{};
    if (!sTakeLiteral(session, tag, sText(session, header), " NO Empty message literal\r\n",
                      message))
        return false;
    if (!client.MatchStrI("\r\n"))
        sNoMatch();
    session.running.lineDone = true;
    request.messageStart = static_cast<uint64_t>(message.start);
    request.messageEnd = static_cast<uint64_t>(message.end);
    return true;
}

QELError HandleFilteredAPPENDCommand(QELProxyNewIMAP4Context* context, const u8* tag,
                                     u32 tagLength)
{
    if (context == nullptr || context->proxy == nullptr || tag == nullptr)
        return kQELError_BadParameters;
    QELError err = kQELError_NoErr;
    try {
        const std::string clientTag(reinterpret_cast<const char*>(tag), tagLength);
        IMAPProxy& session = *context->proxy;
        AppendRequest request;
        if (ReadAppendRequest(session, clientTag, request))
            FilterAndUploadAppend(session, clientTag, request);
    } catch (...) {
        err = CodeOfCurrentException();
    }
    return QELProxyLogResult(err, "ProxyLib error: imap381");
}

QELError HandleAPPENDCommand(QELProxyNewIMAP4Context* context, const u8* tag, u32 tagLength)
{
    bool filtered = false;
    try {
        filtered = IMAPMailbox::IsMatchingEnabled();
    } catch (...) {
        return QELProxyLogResult(CodeOfCurrentException(), "ProxyLib error: imap381");
    }
    return filtered ? HandleFilteredAPPENDCommand(context, tag, tagLength)
                    : HandlePlainAPPENDCommand(context, tag, tagLength);
}

} // namespace QELProxy
