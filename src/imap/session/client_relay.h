// The relay steps of a client command that goes to the server under the
// client's own tag: the client's bytes forwarded (and counted for the
// running command), literals forwarded behind the server's own continuation
// request, SASL steps, and the server's replies up to the tagged one.
// Every step returns a QELError and lets no exception out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "imap/grammar/imap_kinds.h"
#include "imap/session/imap_proxy.h"

namespace QELProxy {

// The client window's bytes [start, end), offsets from its data start.
std::string_view ClientWindowBytes(IMAPProxy& session, uint64_t start, uint64_t end);

// Queues `length` bytes toward the server (sent at once with `flush`),
// counted for the running command.
QELError ForwardToServer(IMAPProxy& session, const unsigned char* bytes, size_t length,
                         bool flush);
// The client window's bytes [start, end) toward the server.
QELError ForwardClientBytes(IMAPProxy& session, uint64_t start, uint64_t end, bool flush);

// The count of a literal header "{n}" CRLF (or "{n+}"), in 64 bits; false
// when it has no digits or passes 32 bits.
bool LiteralHeaderCount(std::string_view header, uint64_t& count);

// A client literal whose header (`header`, ending at the client's cursor)
// went to the server with the command line so far: the server's replies
// are relayed until its continuation request, then exactly the announced
// bytes are read from the client (`data` covers them) and, with `relay`,
// queued toward the server. A count past 32 bits or the client window ends
// the session (state 255) before the server is waited for: the server
// already has the header and would take whatever follows as those bytes.
// -12594 when the server answered with its tagged reply instead (relayed to
// the client).
QELError RelayClientLiteral(IMAPProxy& session, const std::string& tag,
                            const QELProxyMailMatch& header, bool relay,
                            QELProxyMailMatch* data);

// One SASL step after a line the server has: its challenge goes to the
// client, then the client's answer ("*", Base64 text or nothing, without
// its CRLF) is read into `answer` and, with `relay`, sent to the server.
// -12594 when the server ended the exchange with its tagged reply.
QELError RelayChallengeAndResponse(IMAPProxy& session, const std::string& tag, bool relay,
                                   QELProxyMailMatch* answer);

// The server's lines up to the tagged reply for `tag` (see
// IMAPProxy::ReadUntilTaggedReply); `type` (may be null) gets the reply's
// status, `line` (may be null) its range. A server line the grammar cannot
// read gives -12594, never the client's syntax error.
QELError RelayTaggedReply(IMAPProxy& session, const std::string& tag, bool relayTagged,
                          bool cancelContinuation, EResponseType* type, QELProxyMailMatch* line);

// The code of the exception being handled: a QELException's own, -11980 for
// anything else. Only inside a catch block.
QELError CodeOfCurrentException() noexcept;

} // namespace QELProxy
