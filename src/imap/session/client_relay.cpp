// Relay steps of client commands toward the server.
#include "imap/session/client_relay.h"

#include <algorithm>
#include <cstring>

#include "core/log/logging.h"
#include "imap/frame/exception.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/common/mail_patterns.h"

namespace QELProxy {

namespace {

constexpr u8 kClientSide = kQELProxyDirection_FromClient;
constexpr u8 kToServer = kQELProxyDirection_ToServer;
constexpr uint64_t kLiteralPiece = 0x10000;

// The server's replies until a continuation request or the tagged reply,
// relayed to the client. -12594 for the tagged reply.
QELError sAwaitContinuation(IMAPProxy& session, const std::string& tag)
{
    EResponseType type = kIMAPResponse_Other;
    const QELError err = RelayTaggedReply(session, tag, true, false, &type, nullptr);
    if (err != kQELError_NoErr)
        return err;
    if (session.state == kIMAPState_Ended)
        return kQELError_NotConnected;
    return type == kIMAPResponse_Continuation ? kQELError_NoErr : kQELError_BadServerReply;
}

} // namespace

QELError CodeOfCurrentException() noexcept
{
    try {
        throw;
    } catch (const QELException& e) {
        return e.code();
    } catch (...) {
        return kQELError_Unknown;
    }
}

std::string_view ClientWindowBytes(IMAPProxy& session, uint64_t start, uint64_t end)
{
    const QELProxyData* window = session.client.ReadBuffer();
    end = std::min<uint64_t>(end, window->dataLength);
    start = std::min(start, end);
    return {reinterpret_cast<const char*>(window->buffer + window->dataOffset + start),
            static_cast<size_t>(end - start)};
}

QELError ForwardToServer(IMAPProxy& session, const unsigned char* bytes, size_t length,
                         bool flush)
{
    if (length > 0xFFFFFFFFu)
        return kQELError_BadParameters;
    QELProxyMailContext* mail = session.mailContext;
    session.running.queued += length;
    if (length == 0)
        return flush ? QELProxyMailFlushOutputBuffer(mail, kToServer) : kQELError_NoErr;
    return flush ? QELProxyMailSendBufferFlush(mail, kToServer, bytes, static_cast<u32>(length))
                 : QELProxyMailSendBufferNoFlush(mail, kToServer, bytes,
                                                 static_cast<u32>(length));
}

QELError ForwardClientBytes(IMAPProxy& session, uint64_t start, uint64_t end, bool flush)
{
    const std::string_view bytes = ClientWindowBytes(session, start, end);
    return ForwardToServer(session, reinterpret_cast<const unsigned char*>(bytes.data()),
                           bytes.size(), flush);
}

bool LiteralHeaderCount(std::string_view header, uint64_t& count)
{
    count = 0;
    const size_t open = header.find('{');
    if (open == std::string_view::npos)
        return false;
    bool digits = false;
    for (size_t i = open + 1; i < header.size() && header[i] >= '0' && header[i] <= '9'; ++i) {
        digits = true;
        count = count * 10 + static_cast<uint64_t>(header[i] - '0');
        if (count > 0xFFFFFFFFull)
            return false;
    }
    return digits;
}

QELError RelayClientLiteral(IMAPProxy& session, const std::string& tag,
                            const QELProxyMailMatch& header, bool relay, QELProxyMailMatch* data)
{
    QELProxyContext* log = &session.mailContext->header;
    QELProxyData* window = session.client.ReadBuffer();
    if (header.start < 0 || header.end < header.start ||
        static_cast<uint64_t>(header.end) != window->cursor)
        return kQELError_BadParameters;
    uint64_t count = 0;
    if (!LiteralHeaderCount(ClientWindowBytes(session, header.start, header.end), count) ||
        count > window->maxBufferSize) {
        _qelProxyLogDebug(log, "client literal too large; ending the session");
        session.state = kIMAPState_Ended;
        return kQELError_BufferTooSmall;
    }
    // The server has to see the line so far before it can ask for the rest.
    QELError err = ForwardToServer(session, nullptr, 0, true);
    if (err == kQELError_NoErr)
        err = sAwaitContinuation(session, tag);
    if (err != kQELError_NoErr)
        return err;
    // Read and passed on piece by piece, so that the server takes in a
    // large literal while the rest of it still arrives.
    const uint64_t start = window->cursor;
    uint64_t left = count;
    do {
        const auto piece = static_cast<u32>(std::min<uint64_t>(left, kLiteralPiece));
        QELProxyMailMatch part{};
        err = QELProxyMailReadBuffer(log, kClientSide, piece, &part);
        if (err == kQELError_NoErr && relay)
            err = ForwardClientBytes(session, static_cast<uint64_t>(part.start),
                                     static_cast<uint64_t>(part.end), false);
        if (err != kQELError_NoErr) {
            if (err == kQELError_BufferTooSmall)
                session.state = kIMAPState_Ended;
            return err;
        }
        left -= piece;
    } while (left > 0);
    if (data != nullptr)
        *data = {static_cast<i64>(start), static_cast<i64>(start + count), header.group,
                 session.client.ReadBuffer()};
    return kQELError_NoErr;
}

QELError RelayChallengeAndResponse(IMAPProxy& session, const std::string& tag, bool relay,
                                   QELProxyMailMatch* answer)
{
    QELError err = ForwardToServer(session, nullptr, 0, true);
    if (err == kQELError_NoErr)
        err = sAwaitContinuation(session, tag);
    if (err != kQELError_NoErr)
        return err;
    // The client's answer is a credential the classifier sees by its place.
    QELProxyMailMatch read{};
    err = QELProxyMailMatchReadLine(session.mailContext, kClientSide,
                                    &gQELProxyMailAUTHBase64StringRegEx, 0, "%0m", &read);
    if (err != kQELError_NoErr)
        return err;
    if (answer != nullptr)
        *answer = read;
    if (!relay)
        return kQELError_NoErr;
    return ForwardClientBytes(session, static_cast<uint64_t>(read.start),
                              static_cast<uint64_t>(read.end), true);
}

QELError RelayTaggedReply(IMAPProxy& session, const std::string& tag, bool relayTagged,
                          bool cancelContinuation, EResponseType* type, QELProxyMailMatch* line)
{
    EResponseType scratch = kIMAPResponse_Other;
    try {
        session.ReadUntilTaggedReply(tag, relayTagged, cancelContinuation,
                                     type != nullptr ? *type : scratch, line,
                                     IMAPProxy::kConsumeNone, IMAPProxy::kBlockingRead);
    } catch (const QELMatchNotFoundException&) {
        return kQELError_BadServerReply;
    } catch (...) {
        return CodeOfCurrentException();
    }
    return kQELError_NoErr;
}

} // namespace QELProxy
