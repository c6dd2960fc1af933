#include "core/journal/journal_traffic.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/journal/journal.h"
#include "core/service/proxy_context.h"

namespace {

constexpr u8 kFromClient = 1;
constexpr u8 kToClient = 2;
constexpr u8 kFromServer = 3;
constexpr u8 kToServer = 4;
// Enough of a line to see a tag and a command word.
constexpr size_t kHeadBytes = 128;

struct Span {
    const u8* begin;
    const u8* end;
};

struct LineState {
    std::string head;      // the start of an unfinished line
    bool withhold = false; // the rest of that line is withheld
};

// What the journal has seen of the context that runs on this thread.
struct TrafficState {
    const QELProxyContext* context = nullptr;
    bool sasl = false;    // inside a SASL exchange
    bool literal = false; // a credential literal follows
    LineState client;     // from client
    LineState server;     // to server
    std::string reply;    // the start of an unfinished line from the server
};

constexpr size_t kKeep = std::string::npos;

thread_local std::vector<Span> sSecrets;
thread_local TrafficState sState;
thread_local QELProxyJournalSecretFinder sFinder = nullptr;
thread_local void* sFinderArgument = nullptr;

// Services whose traffic is binary: the text guard would withhold at random.
bool IsBinaryService(const QELProxyContext* context)
{
    return context != nullptr && (context->service == kQELProxyService_OSCAR ||
                                  context->service == kQELProxyService_OSCARDC);
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

bool IsCredentialCommand(std::string_view word)
{
    for (std::string_view command : {"PASS", "APOP", "AUTH", "AUTHENTICATE", "LOGIN"})
        if (EqualNoCase(word, command))
            return true;
    return false;
}

bool IsSASLCommand(std::string_view word)
{
    return EqualNoCase(word, "AUTH") || EqualNoCase(word, "AUTHENTICATE");
}

// The line without its CR LF.
std::string_view Trimmed(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

struct Verdict {
    size_t withholdFrom; // offset in the line from which bytes are withheld, or kKeep
    bool decided;        // false: the line is too short to tell yet
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Bytes of a word: anything but blanks and controls (8-bit bytes included).
bool IsWordByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte != 0x7F;
}

// True when the line ends at `at` (CR LF or LF; a lone CR is no end).
bool IsLineEnd(std::string_view line, size_t at)
{
    return line[at] == '\n' || (line[at] == '\r' && at + 1 < line.size() && line[at + 1] == '\n');
}

// Looks at the first two words of a client line (words are separated by runs
// of blanks, as servers split them): a credential command keeps only itself
// (and its tag). A line whose first words cannot be read that way (a leading
// blank, a control byte, a word longer than the head) keeps nothing from
// where reading failed: a server might still take it for a login.
Verdict ClassifyClientLine(std::string_view line, bool complete, TrafficState& state)
{
    if (state.sasl || state.literal) {
        if (complete && state.literal)
            state.literal = !Trimmed(line).empty() && Trimmed(line).back() == '}';
        return {0, true};
    }
    size_t at = 0;
    for (int word = 0; word < 2; ++word) {
        if (word > 0) {
            while (at < line.size() && IsBlank(line[at]))
                ++at;
        }
        const size_t start = at;
        while (at < line.size() && IsWordByte(line[at]))
            ++at;
        if (at == line.size()) // the word may go on past what is seen
            return complete ? Verdict{start, true} : Verdict{0, false};
        if (!complete && line[at] == '\r' && at + 1 == line.size())
            return {0, false}; // its LF is yet to come
        if (at == start) // no word here: the line ends, or it cannot be read
            return IsLineEnd(line, at) ? Verdict{kKeep, true} : Verdict{start, true};
        const std::string_view token = line.substr(start, at - start);
        if (IsCredentialCommand(token)) {
            if (complete) {
                state.sasl = IsSASLCommand(token);
                const std::string_view rest = Trimmed(line);
                state.literal = !rest.empty() && rest.back() == '}';
            }
            return {std::min(at + 1, line.size()), true};
        }
        if (IsLineEnd(line, at))
            return {kKeep, true};
        if (!IsBlank(line[at])) // a control byte inside the first words
            return {at, true};
    }
    return {kKeep, true};
}

void NoteServerLine(std::string_view line, TrafficState& state)
{
    if (line.empty() || line.substr(0, 3) == "334" || line[0] == '+')
        return;
    state.sasl = false;
}

// Marks in `withheld` what client-side lines must not show.
void GuardClientTraffic(const u8* bytes, u32 length, LineState& side, TrafficState& state,
                        std::vector<bool>& withheld)
{
    size_t at = 0;
    while (at < length) {
        const u8* lf = static_cast<const u8*>(memchr(bytes + at, '\n', length - at));
        const size_t end = lf == nullptr ? length : static_cast<size_t>(lf - bytes) + 1;
        const bool complete = lf != nullptr;
        const size_t headLength = side.head.size();
        std::string line = side.head;
        line.append(reinterpret_cast<const char*>(bytes + at), std::min(end - at, kHeadBytes));
        // A line whose start was withheld stays withheld to its end.
        const Verdict verdict = side.withhold ? Verdict{0, true}
                                              : ClassifyClientLine(line, complete, state);
        if (verdict.withholdFrom != kKeep) {
            const size_t from =
                verdict.withholdFrom > headLength ? verdict.withholdFrom - headLength : 0;
            for (size_t i = at + from; i < end; ++i)
                withheld[i] = true;
        }
        if (complete) {
            side.head.clear();
            side.withhold = false;
        } else {
            // An undecided start is judged again, with what follows, next time.
            side.head = line.substr(0, kHeadBytes);
            side.withhold = verdict.decided && verdict.withholdFrom != kKeep;
        }
        at = end;
    }
}

// Only whole lines from the server end a SASL exchange: a reply cut between
// two reads is judged when its end arrives.
void NoteServerTraffic(const u8* bytes, u32 length, TrafficState& state)
{
    std::string_view text(reinterpret_cast<const char*>(bytes), length);
    size_t at = 0;
    while (at < text.size()) {
        const size_t lf = text.find('\n', at);
        const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        if (state.reply.size() < kHeadBytes)
            state.reply.append(text.substr(at, std::min(end - at, kHeadBytes)));
        if (lf != std::string_view::npos) {
            NoteServerLine(state.reply, state);
            state.reply.clear();
        }
        at = end;
    }
}

void ApplyMarks(const u8* bytes, u32 length, std::vector<bool>& withheld)
{
    for (const Span& span : sSecrets) {
        const u8* from = std::max(span.begin, bytes);
        const u8* to = std::min(span.end, bytes + length);
        for (const u8* p = from; p < to; ++p)
            withheld[static_cast<size_t>(p - bytes)] = true;
    }
}

std::string Render(const u8* bytes, u32 length, const std::vector<bool>& withheld)
{
    std::string out;
    size_t at = 0;
    while (at < length) {
        size_t end = at;
        while (end < length && withheld[end] == withheld[at])
            ++end;
        if (withheld[at])
            out.append("<").append(std::to_string(end - at)).append(" bytes withheld>");
        else
            out.append(reinterpret_cast<const char*>(bytes + at), end - at);
        at = end;
    }
    return out;
}

} // namespace

void QELProxyJournalMarkSecret(const void* begin, u32 length)
{
    if (begin == nullptr || length == 0 || QELDBG_Procs() == nullptr)
        return; // without journal nothing would clear the marks
    const u8* start = static_cast<const u8*>(begin);
    sSecrets.push_back({start, start + length});
}

void QELProxyJournalClearSecrets()
{
    sSecrets.clear();
    sFinder = nullptr;
    sFinderArgument = nullptr;
}

void QELProxyJournalSetSecretFinder(QELProxyJournalSecretFinder finder, void* argument)
{
    if (QELDBG_Procs() == nullptr)
        return; // without journal nothing would clear it
    sFinder = finder;
    sFinderArgument = argument;
}

void QELProxyJournalResetTraffic()
{
    sState = TrafficState();
}

std::string QELProxyJournalRedactTraffic(const QELProxyContext* context, u8 direction,
                                         const u8* bytes, u32 length)
{
    if (bytes == nullptr || length == 0)
        return {};
    if (sState.context != context) {
        sState = TrafficState();
        sState.context = context;
    }
    std::vector<bool> withheld(length, direction == kToClient);
    if (sFinder != nullptr)
        sFinder(sFinderArgument, bytes, length);
    if (IsBinaryService(context))
        ; // its layer marks its secrets
    else if (direction == kFromClient)
        GuardClientTraffic(bytes, length, sState.client, sState, withheld);
    else if (direction == kToServer)
        GuardClientTraffic(bytes, length, sState.server, sState, withheld);
    else if (direction == kFromServer)
        NoteServerTraffic(bytes, length, sState);
    ApplyMarks(bytes, length, withheld);
    return Render(bytes, length, withheld);
}

u64 QELDBG_AddTraffic(u64 parent, const QELProxyContext* context, u8 direction, const u8* bytes,
                      u32 length)
{
    if (QELDBG_Procs() == nullptr || parent == 0)
        return 0;
    const std::string shown = QELProxyJournalRedactTraffic(context, direction, bytes, length);
    const u64 node = QELDBG_NewNode("buff", parent);
    QELDBG_SetInteger(node, "len", static_cast<i32>(length));
    QELDBG_SetBytes(node, shown.data(), static_cast<u32>(shown.size()));
    QELDBG_EndNode(node);
    return node;
}
