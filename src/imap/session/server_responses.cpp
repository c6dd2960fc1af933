// Reading the server: every line up to a tagged reply, each relayed,
// rewritten or withheld, and the proxy's own tagged commands.
#include <cstring>

#include "core/log/logging.h"
#include "imap/frame/exception.h"
#include "imap/frame/match_value.h"
#include "imap/grammar/imap_patterns.h"
#include "imap/session/imap_proxy.h"
#include "imap/session/server_lines.h"
#include "imap/session/server_long_lines.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_patterns.h"

namespace QELProxy {

namespace {

constexpr u8 kServerSide = kQELProxyDirection_FromServer;

bool sIsNetworkError(QELError code)
{
    try {
        QELException::Throw("", 0, code, "");
    } catch (const QELNetworkException&) {
        return true;
    } catch (...) {
    }
    return false;
}

// A continuation request: its text, else (data rather than text) a Base64
// string and the end of the line. -11974 when neither fits.
QELError sReadContinuation(IMAPProxy& session)
{
    try {
        session.HandleResponseText();
        return kQELError_NoErr;
    } catch (const QELMatchNotFoundException&) {
    } catch (const QELException& e) {
        return e.code();
    } catch (...) {
        return kQELError_Unknown;
    }
    QELProxyMailContext* mail = session.mailContext;
    QELError err = QELProxyMailMatchReadLine(mail, kServerSide, &gQELProxyMailBase64StringRegEx,
                                             0, nullptr);
    if (err != kQELError_NoErr && err != kQELError_MatchNotFound)
        return err;
    return QELProxyMailMatchReadLine(mail, kServerSide, &gQELProxyMailEndOfLineRegEx, 0, nullptr);
}

} // namespace

std::string IMAPProxy::SendTaggedCommandToServer(bool relayTagged, EResponseType& type,
                                                 const std::string& command,
                                                 ConsumeBufferOption consume)
{
    const std::string tag = tagGenerator.Generate();
    server.Send(tag + " " + command);
    server.Flush();
    outstandingTag = tag;
    std::string line =
        ReadUntilTaggedReply(tag, relayTagged, true, type, nullptr, consume, kBlockingRead);
    if (line.size() > tag.size() + 1 && line.compare(0, tag.size(), tag) == 0 &&
        line[tag.size()] == ' ')
        return line.substr(tag.size() + 1);
    return line;
}

std::string IMAPProxy::ReadUntilTaggedReply(const std::string& tag, bool relayTagged,
                                            bool cancelContinuation, EResponseType& type,
                                            QELProxyMailMatch* line, ConsumeBufferOption consume,
                                            BlockingReadOption blocking)
{
    type = kIMAPResponse_Other;
    std::string lastLine;
    bool done = false;
    while (!done && state != kIMAPState_Ended) {
        if (consume == kConsumeBuffer)
            server.ConsumeReadBuffer();
        bool relay = true;
        const uint64_t start = server.ReadBuffer()->cursor;
        serverLineStart = start;
        serverLineInPieces = false;
        const ServerLineHead head = ReadServerLineHead(*this, blocking == kBlockingRead);
        if (head == ServerLineHead::None)
            return lastLine;
        if (head == ServerLineHead::Long &&
            ReadLongServerLine(*this, state != kIMAPState_Ended && state != kIMAPState_New)) {
            lastLine.clear();
            continue;
        }
        // Any other line past the bound is refused here, and ends the session.
        QELProxyMailMatch whole{};
        QEL_THROW_IF_ERROR("ReadUntilTaggedReply",
                           QELProxyMailReadLine(mailContext, kServerSide, &whole, 0, 1));

        std::string lineTag;
        QELError err = kQELError_NoErr;
        if (!MatchResponseTag(lineTag)) {
            err = kQELError_MatchNotFound;
        } else if (lineTag == "*") {
            HandleUntaggedResponse(relay, type);
            done = tag == "*";
        } else if (lineTag == tag) {
            type = MatchResponseStatus();
            HandleResponseText();
            done = true;
        } else if (lineTag == "+") {
            err = sReadContinuation(*this);
            if (err == kQELError_NoErr) {
                type = kIMAPResponse_Continuation;
                if (cancelContinuation) {
                    // The proxy's own command takes no continuation: the
                    // server's tagged reply to the cancelled command follows.
                    server.Send("*\r\n");
                    server.Flush();
                    relay = false;
                } else {
                    done = true;
                }
            }
        } else {
            // A tagged reply to some other command goes on to the client,
            // unless it bears the proxy's own tag form: then it answers no
            // command of the client's (a stale answer to one of the
            // proxy's, or one the server made up).
            type = MatchResponseStatus();
            HandleResponseText();
            if (tagGenerator.IsOwn(lineTag)) {
                _qelProxyLogDebug(&mailContext->header,
                                  "withholding a reply in the proxy's tag form");
                relay = false;
            }
        }

        if (err == kQELError_MatchNotFound) {
            // No recognisable line: skipped with its literals, never relayed.
            if (!ReadServerLineWithLiterals(*this))
                return lastLine;
            continue;
        }
        if (serverLineInPieces) {
            // Passed on already, and the window's bytes before it dropped.
            serverLineInPieces = false;
            lastLine.clear();
            continue;
        }
        const uint64_t end = server.ReadBuffer()->cursor;
        const std::string_view bytes = ServerWindowBytes(*this, start, end);
        lastLine.assign(bytes);
        if (line != nullptr) {
            line->start = static_cast<i64>(start);
            line->end = static_cast<i64>(end);
            line->group = 0;
            line->source = server.ReadBuffer();
        }
        if (err != kQELError_NoErr) {
            if (sIsNetworkError(err))
                QEL_THROW_IF_ERROR("ReadUntilTaggedReply", err);
            return lastLine;
        }
        // A session that ended on this line (a literal it cannot honour)
        // sends no part of it on.
        // Nor does the client see anything of the server before the banner.
        if (state == kIMAPState_Ended || state == kIMAPState_New)
            relay = false;
        if (done && tag == outstandingTag)
            outstandingTag.clear();
        if (done && !relayTagged)
            continue;
        if (relay && !bytes.empty())
            client.SendBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        // The running command's completion reached the client: whatever
        // fails later in that command is answered no more.
        if (done && relay && type != kIMAPResponse_Continuation && !running.tag.empty() &&
            tag == running.tag)
            running.answered = true;
        if (done && type == kIMAPResponse_OK && client.BADResponseDelay() != 0)
            client.DecreaseBADResponseDelay();
    }
    return lastLine;
}

bool IMAPProxy::DrainOutstandingReply()
{
    if (outstandingTag.empty())
        return true;
    QELProxyContext* header = &mailContext->header;
    _qelProxyLogDebug(header, "reading past the server's answers to the proxy's own command");
    try {
        const std::string prefix = outstandingTag + " ";
        for (;;) {
            if (ReadServerLineHead(*this, true) == ServerLineHead::Long &&
                ReadLongServerLine(*this, false)) {
                if (state == kIMAPState_Ended)
                    return false;
                continue;
            }
            const uint64_t start = server.ReadBuffer()->cursor;
            QELProxyMailMatch whole{};
            QEL_THROW_IF_ERROR("DrainOutstandingReply",
                               QELProxyMailReadLine(mailContext, kServerSide, &whole, 0, 1));
            const std::string_view head = ServerWindowBytes(*this, start, whole.end);
            const bool tagged = head.substr(0, prefix.size()) == prefix;
            if (!ReadServerLineWithLiterals(*this))
                return false;
            server.ConsumeReadBuffer();
            if (tagged) {
                outstandingTag.clear();
                return true;
            }
        }
    } catch (...) {
        _qelProxyLogDebug(header, "the server's stream is out of step; ending the session");
        state = kIMAPState_Ended;
        return false;
    }
}

} // namespace QELProxy
