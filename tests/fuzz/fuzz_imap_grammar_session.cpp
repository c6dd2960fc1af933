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
#include "imap/grammar/proxy_matchers.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_match_read.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"

using namespace QELProxy;

namespace {

void SetLessRegex(bool on)
{
    gQELProxyEsotericOptions.numbers[kQELProxyOption_LessRegex].store(on ? 1 : 0);
}

// The end (past its CR LF) of the line the cursor stands on.
u64 LineEnd(const QELProxyData& window)
{
    const u8* data = window.buffer + window.dataOffset;
    for (u64 at = window.cursor; at + 1 < window.dataLength; ++at)
        if (data[at] == '\r' && data[at + 1] == '\n')
            return at + 2;
    return window.dataLength;
}

// What one form of a step gave: a text of its results, or that it threw,
// and the cursor after it.
struct Outcome {
    std::string result;
    u64 cursor;
    bool operator==(const Outcome&) const = default;
};

// Runs `step` from cursor `from` with the option set as given; checks that
// it stays within the line.
Outcome Form(IMAPServerConnection& server, u64 from, u64 lineEnd, bool lessRegex,
             const std::function<std::string()>& step)
{
    SetLessRegex(lessRegex);
    server.ReadBuffer()->cursor = from;
    Outcome outcome;
    try {
        outcome.result = step();
    } catch (const QELException& e) {
        outcome.result = "thrown " + std::to_string(e.code());
    }
    outcome.cursor = server.ReadBuffer()->cursor;
    qelfuzz::Check(outcome.cursor <= lineEnd);
    qelfuzz::Check(outcome.cursor <= server.ReadBuffer()->dataLength);
    return outcome;
}

std::string Numbers(const std::vector<u32>& numbers)
{
    std::string text;
    for (u32 n : numbers)
        text += std::to_string(n) + ",";
    return text;
}

// Both forms of every server-line step from the cursor `from`.
void ServerSteps(IMAPServerConnection& server, u64 from, u64 lineEnd)
{
    const auto both = [&](const std::function<std::string()>& step) {
        return std::pair{Form(server, from, lineEnd, false, step),
                         Form(server, from, lineEnd, true, step)};
    };

    std::string tag;
    const auto [tagByPattern, tagByHand] = both([&] {
        tag.clear();
        return MatchResponseTag(server, tag) ? tag : std::string("-");
    });
    // The hand-coded tag also takes backslashes and 0x7F.
    if (tagByHand.result.find_first_of("\\\x7F") == std::string::npos)
        qelfuzz::Check(tagByPattern == tagByHand);

    const auto [typeByPattern, typeByHand] = both([&] {
        u32 count = 0;
        u32 number = 0;
        const EResponseType type = MatchResponseType(server, count, number);
        return std::to_string(type) + " " + std::to_string(count) + " " + std::to_string(number);
    });
    // The hand-coded form also takes a message number 0, and stops past a
    // number that leads to nothing it knows.
    if (typeByPattern.result != "0 0 0")
        qelfuzz::Check(typeByPattern == typeByHand);
    else if (typeByHand.result.rfind("0 ", 0) != 0)
        qelfuzz::Check(typeByHand.result == "52 0 0" || typeByHand.result == "53 0 0");

    Form(server, from, lineEnd, false,
         [&] { return std::to_string(MatchResponseStatus(server)); });

    const auto [parenByPattern, parenByHand] = both([&] {
        u8 c = 0;
        return MatchParenOrSpace(server, c) ? std::string(1, static_cast<char>(c))
                                            : std::string("-");
    });
    // The pattern also matches nothing (a blank, nothing consumed).
    if (parenByHand.result != "-")
        qelfuzz::Check(parenByPattern == parenByHand);
    else
        qelfuzz::Check(parenByPattern == Outcome{" ", from});

    const auto [attributeByPattern, attributeByHand] = both([&] {
        u32 attribute = 0;
        u32 suffix = 0;
        bool structure = false;
        MatchFetchCommandAttribute(server, attribute, suffix, structure);
        return std::to_string(attribute) + " " + std::to_string(suffix) +
               (structure ? " S" : "");
    });
    qelfuzz::Check(attributeByPattern == attributeByHand);

    const auto [searchByPattern, searchByHand] = both([&] {
        std::vector<u32> numbers;
        return MatchSearchResponse(server, &numbers, nullptr) ? Numbers(numbers)
                                                               : std::string("-");
    });
    // The hand-coded form takes any rest of the line up to a 0.
    if (searchByPattern.result != "-")
        qelfuzz::Check(searchByPattern == searchByHand);

    const auto [restByPattern, restByHand] = both([&] {
        std::string rest;
        return MatchToEndOfLine(server, rest) ? rest : std::string("-");
    });
    // Only the hand-coded form takes a rest longer than the CR LF.
    if (restByPattern.result != "-")
        qelfuzz::Check(restByPattern == restByHand);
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
        const u64 lineEnd = LineEnd(window);
        QELProxyMailMatch tag{};
        QELProxyMailMatch type{};
        const QELError err = QELProxyMailMatchReadLine(&mail, 1, &gCmdRegEx, 0, "%1m%3i", &tag, &type);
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
    static const bool ready =
        QELProxyLibInit() == kQELError_NoErr && QELProxyNewIMAP4InitializePatterns() == kQELError_NoErr;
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
        const u64 lineEnd = LineEnd(*server.ReadBuffer());
        ServerSteps(server, from, lineEnd);
        ConnectionMatchers(server, from, lineEnd);
        // Once more after the line's tag, where the kinds and items stand.
        SetLessRegex(true);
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
    SetLessRegex(true);
    return 0;
}
