// IDLE: the server's lines reach the client through the response reader
// while the session waits on both peers; the client's next line ends it.
#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "core/log/logging.h"
#include "imap/frame/exception.h"
#include "imap/frame/match_value.h"
#include "imap/session/client_line.h"
#include "imap/session/imap_command.h"
#include "imap/session/imap_proxy.h"
#include "mailproxy/common/mail_line_reader.h"

namespace QELProxy {

namespace {

constexpr u8 kServerSide = kQELProxyDirection_FromServer;
constexpr u8 kClientSide = kQELProxyDirection_FromClient;

bool sLineBuffered(QELProxyMailContext* mail, u8 side)
{
    QELProxyMailMatch probe{};
    QEL_THROW_IF_ERROR("IMAPIdleCommand::Run", QELProxyMailReadLine(mail, side, &probe, 0, 0));
    return probe.end > probe.start;
}

// Makes sure the server side holds something new to look at. With a whole
// line already buffered nothing is read; otherwise the read asks for one
// byte past what is buffered, so a partial line blocks in the host's read
// instead of sending the wait round again at once.
void sReadMoreFromServer(IMAPProxy& session)
{
    QELProxyMailContext* mail = session.mailContext;
    if (sLineBuffered(mail, kServerSide))
        return;
    QELProxyMailMatch saved{};
    QELProxyMailSaveCursor(mail, kServerSide, &saved);
    const QELProxyData* window = session.server.ReadBuffer();
    const u64 behind = window->dataLength - window->cursor;
    if (behind >= std::numeric_limits<u32>::max())
        QEL_THROW("IMAPIdleCommand::Run", kQELError_BufferTooSmall);
    QEL_THROW_IF_ERROR("IMAPIdleCommand::Run",
                       QELProxyMailReadBuffer(&mail->header, kServerSide,
                                              static_cast<u32>(behind + 1), nullptr));
    QELProxyData* grown = session.server.ReadBuffer();
    grown->cursor = std::min(static_cast<u64>(std::max<i64>(saved.start, 0)), grown->dataLength);
}

// "DONE" CRLF in any case of its letters.
bool sIsDone(std::string_view line)
{
    constexpr std::string_view kDone = "DONE\r\n";
    if (line.size() != kDone.size())
        return false;
    for (size_t i = 0; i < kDone.size(); ++i) {
        const char c = line[i] >= 'a' && line[i] <= 'z' ? static_cast<char>(line[i] - 32) : line[i];
        if (c != kDone[i])
            return false;
    }
    return true;
}

// True when the server ended the IDLE itself: its tagged reply reached the
// client, or it said BYE.
bool sServerEndedIdle(const IMAPProxy& session)
{
    return session.running.answered || session.state == kIMAPState_Ended;
}

} // namespace

void IMAPIdleCommand::Run(IMAPProxy& proxy)
{
    QELProxyMailContext* mail = proxy.mailContext;
    QELProxyContext* header = &mail->header;
    proxy.client.BufferLine();
    if (!proxy.client.MatchStrI("\r\n")) {
        // Read the refused line through, so its rest is not taken for the
        // next command and answered a second time.
        if (!proxy.DiscardRestOfCommandLine())
            return; // a literal that cannot be skipped ended the session
        proxy.running.lineDone = true;
        QEL_THROW("IMAPIdleCommand::Run", kQELError_MatchNotFound);
    }
    proxy.running.lineDone = true;

    if (!proxy.serverHasIDLE) {
        proxy.client.DelayBADResponse();
        proxy.running.answered = true;
        proxy.client.Send(tag + " BAD Syntax error, command unrecognized\r\n");
        proxy.client.Flush();
        return;
    }

    proxy.server.Send(tag + " IDLE\r\n");
    EResponseType type = kIMAPResponse_Other;
    const std::string first = proxy.ReadUntilTaggedReply(
        tag, false, false, type, nullptr, IMAPProxy::kConsumeBuffer, IMAPProxy::kBlockingRead);
    if (proxy.state == kIMAPState_Ended)
        return;
    // The server's refusal, sent on here, is the command's completion.
    if (first.compare(0, tag.size() + 1, tag + " ") == 0)
        proxy.running.answered = true;
    proxy.client.Send(first);
    if (type != kIMAPResponse_Continuation) {
        _qelProxyLogDebug(header, "unrecognized IDLE response: %b", first.data(),
                          static_cast<u32>(first.size()));
        proxy.client.Flush();
        return;
    }

    for (;;) {
        bool clientReadable = false;
        bool serverReadable = false;
        proxy.WaitForData(clientReadable, serverReadable);
        if (clientReadable)
            break;
        if (!serverReadable)
            continue;
        sReadMoreFromServer(proxy);
        proxy.ReadUntilTaggedReply(tag, true, true, type, nullptr, IMAPProxy::kConsumeBuffer,
                                   IMAPProxy::kNonBlockingRead);
        // A server that ended the IDLE itself takes no DONE, and the
        // client's next line is its next command.
        if (sServerEndedIdle(proxy)) {
            proxy.client.Flush();
            return;
        }
    }

    proxy.client.ConsumeReadBuffer();
    QELProxyMailMatch line{};
    QEL_THROW_IF_ERROR("IMAPIdleCommand::Run",
                       QELProxyMailReadLine(mail, kClientSide, &line, 0, 1));
    const std::string_view bytes = AsStringView(line);
    if (!sIsDone(bytes)) {
        // The line is dropped, but a command sent in its place may carry a
        // password: such a line is logged by its size only.
        if (LineMayHoldCredential(mail->trafficGuard, bytes))
            _qelProxyLogDebug(header, "unrecognized IDLE continuation: <%u bytes withheld>",
                              static_cast<unsigned>(bytes.size()));
        else
            _qelProxyLogDebug(header, "unrecognized IDLE continuation: %b", bytes.data(),
                              static_cast<u32>(bytes.size()));
    }
    // Read through as a refused line is: the bytes of a literal it announces
    // without waiting are dropped too, never read as commands.
    if (!proxy.DiscardRestOfCommandLine())
        return;
    proxy.client.ConsumeReadBuffer();
    proxy.server.Send("DONE\r\n");
    proxy.server.Flush();
    proxy.ReadUntilTaggedReply(tag, true, true, type, nullptr, IMAPProxy::kConsumeBuffer,
                               IMAPProxy::kBlockingRead);
}

} // namespace QELProxy
