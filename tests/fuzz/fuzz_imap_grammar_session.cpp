// libFuzzer target: the IMAP4b grammar over a server's and a client's bytes
// in a pre-filled mail context of the test host (no sockets). The input is
// the server's bytes and, as the same stream, the client's. At the start of
// every server line each server-line step runs in its pattern form and its
// hand-coded form from the same cursor, and every connection matcher runs
// there and after the line's tag; each client line goes through Cmd, CmdTag
// and UIDCmd. Invariants: the cursor never passes the data nor the CR LF that
// ends its line, a failed connection matcher leaves it in place, and the two
// forms agree wherever the grammar does not document a difference.
#include "harness/test_host.h"
#include "core/service/tuning_options.h"
#include "imap/frame/connection.h"
#include "imap/frame/exception.h"
#include "imap/frame/match_value.h"
#include "imap/grammar/imap_patterns.h"
#include "imap/grammar/form_comparison.h"
#include "imap/grammar/proxy_matchers.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_match_read.h"

#include <string>
#include <vector>

#include "fuzz_support.h"

using namespace QELProxy;

namespace {

// Both forms of every server-line step from `from`, and the step that has
// only a pattern form.
void ServerSteps(IMAPServerConnection& server, u64 from, u64 lineEnd)
{
    bool cursorOK = true;
    const auto comparisons = imaptest::CompareForms(server, from, lineEnd, cursorOK);
    for (const imaptest::FormComparison& c : comparisons)
        qelfuzz::Check(c.Explained());
    qelfuzz::Check(cursorOK);
    try {
        MatchResponseStatus(server);
    } catch (const QELException&) {
    }
    qelfuzz::Check(server.ReadBuffer()->cursor <= lineEnd);
    server.ReadBuffer()->cursor = from;
}

// Every connection matcher from `from`: within the line, and in place when it
// fails.
void ConnectionMatchers(IMAPServerConnection& server, u64 from, u64 lineEnd)
{
    QELProxyData& window = *server.ReadBuffer();
    const auto check = [&](bool ok, const QELProxyMailMatch* match) {
        qelfuzz::Check(window.cursor <= lineEnd && window.cursor <= window.dataLength);
        if (!ok)
            qelfuzz::Check(window.cursor == from);
        if (ok && match != nullptr && match->start >= 0)
            qelfuzz::Check(match->start >= static_cast<i64>(from) - 1 &&
                           match->end == static_cast<i64>(window.cursor));
        window.cursor = from;
    };
    QELProxyMailMatch m{};
    bool quoted = false;
    bool literal = false;
    std::string tag;
    u32 value = 0;
    window.cursor = from;
    check(server.MatchStrI("OK "), nullptr);
    check(server.MatchAnyUInt32(value), nullptr);
    check(server.MatchCommandTag(tag), nullptr);
    check(server.MatchLiteral(m), &m);
    check(server.MatchNString(m, quoted, literal), &m);
    check(server.MatchSpaceNString(m, quoted, literal), &m);
    check(server.MatchAString(m, quoted, literal), &m);
    check(server.MatchSpaceAString(m, quoted, literal), &m);
    check(server.MatchDateTime(m), &m);
    check(server.MatchSpaceDateTime(m), &m);
    check(server.MatchFlagList(m), &m);
    check(server.MatchSpaceFlagList(m), &m);
    check(server.MatchBalancedParens(m), &m);
}

// Cmd, CmdTag and UIDCmd over each client line, as the command reader runs
// them.
void ClientLines(QELProxyMailContext& mail)
{
    IMAPClientConnection client(mail);
    for (;;) {
        try {
            client.BufferLine();
        } catch (const QELException&) {
            return;
        }
        QELProxyData& window = *client.ReadBuffer();
        const u64 from = window.cursor;
        const u64 lineEnd = imaptest::LineEnd(window);
        QELProxyMailMatch tag{};
        QELProxyMailMatch type{};
        const QELError err =
            QELProxyMailMatchReadLine(&mail, 1, &gCmdRegEx, 0, "%1m%3i", &tag, &type);
        qelfuzz::Check(window.cursor <= lineEnd);
        if (err == kQELError_NoErr && type.group == kIMAPCommand_UID) {
            QELProxyMailMatch sub{};
            QELProxyMailMatchReadLine(&mail, 1, &gUIDCmdRegEx, 0, "%4i", &sub);
            qelfuzz::Check(window.cursor <= lineEnd);
        }
        window.cursor = from;
        QELProxyMailMatchReadLine(&mail, 1, &gCmdTagRegEx, 0, "%1m", &tag);
        qelfuzz::Check(window.cursor <= lineEnd);
        window.cursor = lineEnd;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = QELProxyLibInit() == kQELError_NoErr &&
                              QELProxyNewIMAP4InitializePatterns() == kQELError_NoErr;
    qelfuzz::Check(ready);
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    qeltest::TestHost host;
    host.ServerSends(input);
    host.ClientSends(input);
    qeltest::HostedContext proxy(host, kQELProxyService_MsgWorkOnly);
    qelfuzz::Check(proxy.created() == kQELError_NoErr);
    QELProxyMailSetMaxMessageSizeOption(proxy.get(), 262144);
    auto& mail = *reinterpret_cast<QELProxyMailContext*>(proxy.get());

    IMAPServerConnection server(mail);
    for (;;) {
        try {
            server.BufferLine();
        } catch (const QELException&) {
            break;
        }
        const u64 from = server.ReadBuffer()->cursor;
        const u64 lineEnd = imaptest::LineEnd(*server.ReadBuffer());
        ServerSteps(server, from, lineEnd);
        ConnectionMatchers(server, from, lineEnd);
        // Once more after the line's tag, where the kinds and items stand.
        server.ReadBuffer()->cursor = from;
        std::string tag;
        if (server.MatchCommandTag(tag) && server.ReadBuffer()->cursor < lineEnd) {
            const u64 afterTag = server.ReadBuffer()->cursor;
            ServerSteps(server, afterTag, lineEnd);
            ConnectionMatchers(server, afterTag, lineEnd);
        }
        server.ReadBuffer()->cursor = lineEnd;
    }
    ClientLines(mail);
    return 0;
}
