// The client's command line as a relayed command reads it: pattern by
// pattern from the cursor, each matched piece forwarded to the server,
// literals behind the server's continuation request, and the server's
// replies up to the tagged one. Every step throws its failure; a client
// text that does not match throws the no-match error.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "imap/grammar/imap_kinds.h"
#include "imap/session/imap_proxy.h"

namespace QELProxy {

// Up to eight groups of one match, in the order they were asked for.
using MatchGroups = std::array<QELProxyMailMatch, 8>;

inline bool TookPart(const QELProxyMailMatch& m)
{
    return m.start >= 0 && m.end >= m.start;
}

class RelayLine {
public:
    RelayLine(IMAPProxy& session, const std::string& tag) : session_(session), tag_(tag) {}

    // Matches `regex` at the client cursor (the line is read as needed);
    // the groups come back in the order asked. Group 0 is always read.
    MatchGroups Match(const QELRegEx& regex, std::initializer_list<u32> groups);
    // Group 0 and the first group from `from` on that took part (its number
    // in `.group`).
    MatchGroups MatchKind(const QELRegEx& regex, u32 from);
    // Whether `regex` matches; throws any failure but a no-match.
    bool TryMatch(const QELRegEx& regex, std::initializer_list<u32> groups, MatchGroups& out);
    // The client's bytes from the first unconsumed one through `m`'s end.
    void ForwardThrough(const QELProxyMailMatch& m, bool flush = false);
    // The bytes of `m`.
    void Forward(const QELProxyMailMatch& m, bool flush = false);
    // A literal header that ends the match: its bytes behind the server's
    // continuation request; the data's range comes back (unset when `header`
    // took no part).
    QELProxyMailMatch Literal(const QELProxyMailMatch& header);
    // The command's final CRLF, forwarded and flushed: the server has the
    // whole command from here on.
    void EndOfLine();
    // The server's lines up to the tagged reply, relayed; a continuation
    // request is cancelled.
    EResponseType Reply();

    IMAPProxy& session() { return session_; }
    const std::string& tag() const { return tag_; }

private:
    IMAPProxy& session_;
    const std::string& tag_;
};

} // namespace QELProxy
