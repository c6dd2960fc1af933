// The credential line classifier of traffic dumps: credential commands, SASL
// exchanges and credential literals, judged line by line across any split of
// the bytes.
#include "core/text/traffic_guard.h"

#include <algorithm>
#include <cstring>
#include <string.h>
#include <string_view>

namespace {

constexpr u8 kFromClient = 1;
constexpr u8 kToClient = 2;
constexpr u8 kFromServer = 3;
constexpr u8 kToServer = 4;
constexpr size_t kKeep = std::string_view::npos;

bool sEqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

using namespace std::string_view_literals;

bool sIsCredentialCommand(std::string_view word)
{
    if (word.size() != 4 && word.size() != 5 && word.size() != 12)
        return false;
    for (std::string_view command : {"PASS"sv, "APOP"sv, "AUTH"sv, "AUTHENTICATE"sv, "LOGIN"sv})
        if (sEqualNoCase(word, command))
            return true;
    return false;
}

bool sIsSASLCommand(std::string_view word)
{
    return sEqualNoCase(word, "AUTH"sv) || sEqualNoCase(word, "AUTHENTICATE"sv);
}

struct Verdict {
    size_t withholdFrom; // offset in the line from which bytes are withheld, or kKeep
    bool decided;        // false: the line is too short to tell yet
};

bool sIsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Bytes of a word: anything but blanks and controls (8-bit bytes included).
bool sIsWordByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte != 0x7F;
}

// True when the line ends at `at` (CR LF or LF; a lone CR is no end).
bool sIsLineEnd(std::string_view line, size_t at)
{
    return line[at] == '\n' || (line[at] == '\r' && at + 1 < line.size() && line[at + 1] == '\n');
}

// Looks at the first two words of a client line (words are separated by runs
// of blanks, as servers split them): a credential command keeps only itself
// (and its tag). A line whose first words cannot be read that way (a leading
// blank, a control byte, a word longer than the head) keeps nothing from
// where reading failed: a server might still take it for a login. `last` is
// the line's last byte other than CR and LF, which tells whether a literal
// follows.
Verdict sClassifyClientLine(std::string_view line, bool complete, u8 last, QELTrafficGuard& guard)
{
    if (guard.sasl || guard.literal) {
        if (complete && guard.literal)
            guard.literal = last == '}';
        return {0, true};
    }
    size_t at = 0;
    for (int word = 0; word < 2; ++word) {
        if (word > 0) {
            while (at < line.size() && sIsBlank(line[at]))
                ++at;
        }
        const size_t start = at;
        while (at < line.size() && sIsWordByte(line[at]))
            ++at;
        if (at == line.size()) // the word may go on past what is seen
            return complete ? Verdict{start, true} : Verdict{0, false};
        if (!complete && line[at] == '\r' && at + 1 == line.size())
            return {0, false}; // its LF is yet to come
        if (at == start) // no word here: the line ends, or it cannot be read
            return sIsLineEnd(line, at) ? Verdict{kKeep, true} : Verdict{start, true};
        const std::string_view token = line.substr(start, at - start);
        if (sIsCredentialCommand(token)) {
            if (complete) {
                guard.sasl = sIsSASLCommand(token);
                guard.literal = last == '}';
            }
            return {std::min(at + 1, line.size()), true};
        }
        if (sIsLineEnd(line, at))
            return {kKeep, true};
        if (!sIsBlank(line[at])) // a control byte inside the first words
            return {at, true};
    }
    return {kKeep, true};
}

// Keeps the last byte other than CR and LF of a line seen in pieces.
void sNoteLast(QELTrafficLine& side, const u8* bytes, u32 length)
{
    for (u32 i = length; i > 0; --i) {
        if (bytes[i - 1] != '\r' && bytes[i - 1] != '\n') {
            side.last = bytes[i - 1];
            return;
        }
    }
}

void sAddSpan(std::vector<QELTrafficSpan>* spans, u32 from, u32 to)
{
    if (spans == nullptr || from >= to)
        return;
    if (!spans->empty() && spans->back().offset + spans->back().length == from) {
        spans->back().length += to - from;
        return;
    }
    spans->push_back({from, to - from});
}

// "DATA" alone on a complete line (CR LF or LF).
bool sIsDATALine(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return sEqualNoCase(line, "DATA"sv);
}

// One line, or the piece of it in these bytes: [at, end). True when it
// completes a DATA command line.
bool sGuardLinePiece(QELTrafficGuard& guard, QELTrafficLine& side, const u8* bytes, u32 at,
                     u32 end, bool complete, std::vector<QELTrafficSpan>* spans)
{
    sNoteLast(side, bytes + at, end - at);
    // The line so far: what was kept of its start, then up to a head's worth
    // of the new bytes.
    char joined[2 * kQELTrafficHeadBytes];
    const u32 headLength = side.headLength;
    const u32 take = std::min(end - at, kQELTrafficHeadBytes);
    std::string_view line(reinterpret_cast<const char*>(bytes + at), take);
    if (headLength > 0) {
        std::memcpy(joined, side.head, headLength);
        std::memcpy(joined + headLength, bytes + at, take);
        line = std::string_view(joined, headLength + take);
    }
    Verdict verdict{0, true};
    if (!side.withhold)
        verdict = sClassifyClientLine(line, complete, side.last, guard);
    else if (complete)
        sClassifyClientLine(line, true, side.last, guard); // the line's end sets the state
    if (verdict.withholdFrom != kKeep) {
        const size_t from = verdict.withholdFrom > headLength ? verdict.withholdFrom - headLength : 0;
        sAddSpan(spans, at + static_cast<u32>(from), end);
    }
    if (complete) {
        explicit_bzero(side.head, side.headLength);
        side.headLength = 0;
        side.withhold = 0;
        side.last = 0;
    } else {
        // An undecided start is judged again, with what follows, next time.
        side.headLength = static_cast<u8>(std::min<size_t>(line.size(), kQELTrafficHeadBytes));
        std::memmove(side.head, line.data(), side.headLength);
        side.withhold = verdict.decided && verdict.withholdFrom != kKeep;
    }
    const bool data = complete && sIsDATALine(line);
    if (headLength > 0)
        explicit_bzero(joined, headLength + take);
    return data;
}

// `afterDATA`: a client that sends its message in the same bytes as the DATA
// line, before the 354, sends the user's mail before it is secured; the
// rest of those bytes is withheld (later reads come under the session's
// mark).
void sGuardClientTraffic(QELTrafficGuard& guard, QELTrafficLine& side, const u8* bytes,
                         u32 length, std::vector<QELTrafficSpan>* spans, bool afterDATA)
{
    u32 at = 0;
    while (at < length) {
        const auto* lf = static_cast<const u8*>(std::memchr(bytes + at, '\n', length - at));
        const u32 end = lf == nullptr ? length : static_cast<u32>(lf - bytes) + 1;
        const bool data = sGuardLinePiece(guard, side, bytes, at, end, lf != nullptr, spans);
        at = end;
        if (data && afterDATA && at < length) {
            // The rest still moves the state on, as any bytes do.
            sGuardClientTraffic(guard, side, bytes + at, length - at, nullptr, false);
            sAddSpan(spans, at, length);
            return;
        }
    }
}

// Only whole lines from the server end a SASL exchange: a reply cut between
// two reads is judged when its end arrives.
void sNoteServerTraffic(QELTrafficGuard& guard, const u8* bytes, u32 length)
{
    QELTrafficLine& reply = guard.reply;
    u32 at = 0;
    while (at < length) {
        const auto* lf = static_cast<const u8*>(std::memchr(bytes + at, '\n', length - at));
        const u32 end = lf == nullptr ? length : static_cast<u32>(lf - bytes) + 1;
        const u32 take = std::min(end - at, kQELTrafficHeadBytes - reply.headLength);
        std::memcpy(reply.head + reply.headLength, bytes + at, take);
        reply.headLength = static_cast<u8>(reply.headLength + take);
        if (lf != nullptr) {
            const std::string_view line(reinterpret_cast<const char*>(reply.head),
                                        reply.headLength);
            if (!reply.withhold && !line.empty() && line.substr(0, 3) != "334" && line[0] != '+')
                guard.sasl = 0;
            reply.headLength = 0;
            reply.withhold = 0; // a line whose start was missed is over
        }
        at = end;
    }
}

} // namespace

void QELTrafficGuardReset(QELTrafficGuard* guard)
{
    if (guard != nullptr)
        explicit_bzero(guard, sizeof *guard);
}

void QELTrafficGuardFeed(QELTrafficGuard* guard, u8 direction, const u8* bytes, u32 length,
                         std::vector<QELTrafficSpan>* spans)
{
    if (spans != nullptr)
        spans->clear();
    if (guard == nullptr || bytes == nullptr || length == 0)
        return;
    switch (direction) {
    case kFromClient:
        sGuardClientTraffic(*guard, guard->client, bytes, length, spans, true);
        break;
    case kToServer:
        sGuardClientTraffic(*guard, guard->server, bytes, length, spans, false);
        break;
    case kFromServer:
        sNoteServerTraffic(*guard, bytes, length);
        break;
    case kToClient:
    default:
        sAddSpan(spans, 0, length);
        break;
    }
}

void QELTrafficGuardMissed(QELTrafficGuard* guard, u8 direction)
{
    if (guard == nullptr || direction == kToClient)
        return;
    guard->sasl = 1;
    QELTrafficLine& side = direction == kFromClient   ? guard->client
                           : direction == kFromServer ? guard->reply
                                                      : guard->server;
    explicit_bzero(side.head, side.headLength);
    side.headLength = 0;
    side.withhold = 1;
    side.last = 0;
}

void QELTrafficGuardRestartLine(QELTrafficGuard* guard, u8 direction)
{
    if (guard == nullptr)
        return;
    QELTrafficLine* side = direction == kFromClient   ? &guard->client
                           : direction == kToServer   ? &guard->server
                           : direction == kFromServer ? &guard->reply
                                                      : nullptr;
    if (side != nullptr)
        explicit_bzero(side, sizeof *side);
}
