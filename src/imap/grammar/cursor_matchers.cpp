#include "imap/grammar/cursor_matchers.h"

#include <array>

#include "imap/frame/match_value.h"

namespace QELProxy::cursor {

namespace {

constexpr u8 kCR = '\r';
constexpr u8 kLF = '\n';
constexpr u8 kQuote = '"';
constexpr u8 kBackslash = '\\';

// The unread bytes of a window.
struct Unread {
    const u8* bytes = nullptr;
    u64 size = 0;

    u8 operator[](u64 i) const { return bytes[i]; }
};

Unread sUnread(const QELProxyData& window)
{
    if (window.buffer == nullptr || window.cursor >= window.dataLength)
        return {};
    return {window.buffer + window.dataOffset + window.cursor, window.dataLength - window.cursor};
}

void sAdvance(QELProxyData& window, u64 count)
{
    window.cursor += count;
}

// An empty match at the cursor.
void sStart(QELProxyData& window, QELProxyMailMatch& match)
{
    match.start = static_cast<i64>(window.cursor);
    match.end = match.start;
    match.group = 0;
    match.source = &window;
}

void sEnd(const QELProxyData& window, QELProxyMailMatch& match)
{
    match.end = static_cast<i64>(window.cursor);
}

bool sIsDigit(u8 c)
{
    return c >= '0' && c <= '9';
}

u8 sUpper(u8 c)
{
    return c >= 'a' && c <= 'z' ? static_cast<u8>(c - 'a' + 'A') : c;
}

// The length of the run of atom characters at `from`.
u64 sAtomRun(const Unread& unread, u64 from)
{
    u64 at = from;
    while (at < unread.size && IsAtomChar(unread[at]))
        ++at;
    return at - from;
}

// The length of the quoted string at the start of `unread`, quotes included;
// 0 when it is not finished within the bytes. A backslash protects the byte
// after it, except a CR, LF or NUL, which no quoted string holds.
u64 sQuotedLength(const Unread& unread)
{
    for (u64 at = 1; at < unread.size; ++at) {
        const u8 c = unread[at];
        if (c == 0 || c == kCR || c == kLF)
            return 0;
        if (c == kQuote)
            return at + 1;
        if (c == kBackslash) {
            if (at + 1 >= unread.size)
                return 0;
            const u8 next = unread[at + 1];
            if (next == 0 || next == kCR || next == kLF)
                return 0;
            ++at;
        }
    }
    return 0;
}

// Runs `base` after one blank; puts the cursor back before the blank when it
// fails. `includeBlank`: the match starts at the blank.
template <class Base>
bool sAfterBlank(QELProxyData& window, QELProxyMailMatch& match, bool includeBlank, Base&& base)
{
    const Unread unread = sUnread(window);
    if (unread.size == 0 || unread[0] != ' ') {
        sStart(window, match);
        return false;
    }
    const u64 before = window.cursor;
    sAdvance(window, 1);
    if (!base()) {
        window.cursor = before;
        sStart(window, match);
        return false;
    }
    if (includeBlank)
        match.start -= 1;
    return true;
}

bool sIsMonth(u8 a, u8 b, u8 c)
{
    static constexpr std::array<const char*, 12> kMonths = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    const auto lower = [](u8 x) { return x >= 'A' && x <= 'Z' ? static_cast<u8>(x + 32) : x; };
    for (const char* month : kMonths)
        if (lower(a) == static_cast<u8>(month[0]) && lower(b) == static_cast<u8>(month[1]) &&
            lower(c) == static_cast<u8>(month[2]))
            return true;
    return false;
}

// The 28-byte layout of a quoted date-time: 'd' a digit, 'D' a blank or a
// digit, 'M' a month letter (checked as a whole), 'S' "+" or "-"; any other
// character stands for itself.
constexpr std::string_view kDateTimeLayout = "\"Dd-MMM-dddd dd:dd:dd Sdddd\"";
static_assert(kDateTimeLayout.size() == 28);

bool sFitsDateTime(const Unread& unread)
{
    if (unread.size < kDateTimeLayout.size())
        return false;
    for (u64 i = 0; i < kDateTimeLayout.size(); ++i) {
        const u8 c = unread[i];
        switch (kDateTimeLayout[i]) {
        case 'd':
            if (!sIsDigit(c))
                return false;
            break;
        case 'D':
            if (c != ' ' && !sIsDigit(c))
                return false;
            break;
        case 'M':
            break;
        case 'S':
            if (c != '+' && c != '-')
                return false;
            break;
        default:
            if (c != static_cast<u8>(kDateTimeLayout[i]))
                return false;
        }
    }
    return sIsMonth(unread[4], unread[5], unread[6]);
}

// The length of the flag list at the start of `unread`, or 0 when it does
// not close on this line. Lenient as servers' lists need: bytes that start
// no name are skipped, but a CR or LF ends the line and so fails.
u64 sFlagListLength(const Unread& unread)
{
    u64 at = 1;
    while (at < unread.size) {
        const u8 c = unread[at];
        if (c == ')')
            return unread[at - 1] == ' ' ? 0 : at + 1;
        if (c == kCR || c == kLF)
            return 0;
        u64 name = 0;
        if (c == kBackslash) {
            name = sAtomRun(unread, at + 1);
            if (name == 0)
                return 0;
            name += 1;
        } else if (IsAtomChar(c)) {
            name = sAtomRun(unread, at);
        } else {
            ++at;
            continue;
        }
        at += name;
        if (at >= unread.size)
            return 0;
        if (unread[at] == ' ')
            ++at;
    }
    return 0;
}

// The length of the parenthesised group at the start of `unread`, or 0 when
// it does not close on this line. A quoted string may hold parentheses and,
// after a backslash, a quote; no byte of a group is a CR or LF (a literal's
// header ends the line, and its bytes are no text of it).
u64 sBalancedLength(const Unread& unread)
{
    u64 depth = 0;
    bool quoted = false;
    for (u64 at = 0; at < unread.size; ++at) {
        const u8 c = unread[at];
        if (c == kCR || c == kLF)
            return 0;
        if (quoted) {
            if (c == kBackslash) {
                if (at + 1 < unread.size && (unread[at + 1] == kCR || unread[at + 1] == kLF))
                    return 0;
                ++at;
            } else if (c == kQuote) {
                quoted = false;
            }
            continue;
        }
        if (c == kQuote) {
            quoted = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0)
                return at + 1;
        }
    }
    return 0;
}

} // namespace

bool IsAtomChar(u8 c)
{
    if (c < 0x21 || c > 0x7E)
        return false;
    switch (c) {
    case ']':
    case '(':
    case ')':
    case '{':
    case '%':
    case '*':
    case '\\':
    case '"':
        return false;
    default:
        return true;
    }
}

bool IsTagChar(u8 c)
{
    if (c < 0x20 || c >= 0x80)
        return false;
    switch (c) {
    case ' ':
    case '"':
    case '%':
    case '(':
    case ')':
    case '*':
    case '+':
    case ']':
    case '{':
        return false;
    default:
        return true;
    }
}

bool MatchStrI(QELProxyData& window, std::string_view s)
{
    const Unread unread = sUnread(window);
    if (unread.size < s.size())
        return false;
    for (u64 i = 0; i < s.size(); ++i)
        if (sUpper(unread[i]) != sUpper(static_cast<u8>(s[i])))
            return false;
    sAdvance(window, s.size());
    return true;
}

bool MatchAnyUInt32(QELProxyData& window, u32& value)
{
    const Unread unread = sUnread(window);
    u64 at = 0;
    u64 number = 0;
    while (at < unread.size && sIsDigit(unread[at])) {
        number = number * 10 + (unread[at] - '0');
        if (number > 0xFFFFFFFFu)
            return false;
        ++at;
    }
    if (at == 0)
        return false;
    value = static_cast<u32>(number);
    sAdvance(window, at);
    return true;
}

bool MatchCommandTag(QELProxyData& window, std::string& tag)
{
    const Unread unread = sUnread(window);
    if (unread.size == 0)
        return false;
    u64 length = 1;
    if (unread[0] != '*' && unread[0] != '+') {
        length = 0;
        while (length < unread.size && IsTagChar(unread[length]))
            ++length;
        if (length == 0)
            return false;
    }
    tag.assign(reinterpret_cast<const char*>(unread.bytes), length);
    if (length + 1 < unread.size && unread[length] == ' ')
        ++length;
    sAdvance(window, length);
    return true;
}

bool MatchLiteral(QELProxyData& window, QELProxyMailMatch& match)
{
    sStart(window, match);
    const Unread unread = sUnread(window);
    if (unread.size < 5 || unread[0] != '{')
        return false;
    u64 at = 1;
    while (at < unread.size && sIsDigit(unread[at]))
        ++at;
    if (at == 1 || at + 3 > unread.size || unread[at] != '}' || unread[at + 1] != kCR ||
        unread[at + 2] != kLF)
        return false;
    sAdvance(window, at + 3);
    sEnd(window, match);
    return true;
}

bool MatchNString(QELProxyData& window, QELProxyMailMatch& match, bool& quoted, bool& literal)
{
    quoted = false;
    literal = false;
    sStart(window, match);
    const Unread unread = sUnread(window);
    if (unread.size >= 2 && unread[0] == kQuote) {
        const u64 length = sQuotedLength(unread);
        if (length == 0)
            return false;
        sAdvance(window, length);
        sEnd(window, match);
        quoted = true;
        return true;
    }
    if (unread.size >= 5 && unread[0] == '{') {
        literal = MatchLiteral(window, match);
        return literal;
    }
    if (unread.size >= 3 && sUpper(unread[0]) == 'N' && sUpper(unread[1]) == 'I' &&
        sUpper(unread[2]) == 'L') {
        sAdvance(window, 3);
        sEnd(window, match);
        quoted = true;
        return true;
    }
    return false;
}

bool MatchSpaceNString(QELProxyData& window, QELProxyMailMatch& match, bool& quoted,
                       bool& literal)
{
    quoted = false;
    literal = false;
    return sAfterBlank(window, match, false,
                       [&] { return MatchNString(window, match, quoted, literal); });
}

bool MatchAString(QELProxyData& window, QELProxyMailMatch& match, bool& quoted, bool& literal)
{
    quoted = false;
    literal = false;
    sStart(window, match);
    const u64 atom = sAtomRun(sUnread(window), 0);
    if (atom == 0)
        return MatchNString(window, match, quoted, literal);
    sAdvance(window, atom);
    sEnd(window, match);
    return true;
}

bool MatchSpaceAString(QELProxyData& window, QELProxyMailMatch& match, bool& quoted,
                       bool& literal)
{
    quoted = false;
    literal = false;
    return sAfterBlank(window, match, false,
                       [&] { return MatchAString(window, match, quoted, literal); });
}

bool MatchDateTime(QELProxyData& window, QELProxyMailMatch& match)
{
    sStart(window, match);
    if (!sFitsDateTime(sUnread(window)))
        return false;
    sAdvance(window, kDateTimeLayout.size());
    sEnd(window, match);
    return true;
}

bool MatchSpaceDateTime(QELProxyData& window, QELProxyMailMatch& match)
{
    return sAfterBlank(window, match, true, [&] { return MatchDateTime(window, match); });
}

bool MatchFlagList(QELProxyData& window, QELProxyMailMatch& match)
{
    sStart(window, match);
    const Unread unread = sUnread(window);
    if (unread.size == 0 || unread[0] != '(')
        return false;
    const u64 length = sFlagListLength(unread);
    if (length == 0)
        return false;
    sAdvance(window, length);
    sEnd(window, match);
    return true;
}

bool MatchSpaceFlagList(QELProxyData& window, QELProxyMailMatch& match)
{
    return sAfterBlank(window, match, true, [&] { return MatchFlagList(window, match); });
}

bool MatchBalancedParens(QELProxyData& window, QELProxyMailMatch& match)
{
    match = QELProxyMailMatch{-1, -1, 0, nullptr};
    const Unread unread = sUnread(window);
    if (unread.size == 0 || unread[0] != '(')
        return false;
    sStart(window, match);
    const u64 length = sBalancedLength(unread);
    if (length == 0)
        return false;
    sAdvance(window, length);
    sEnd(window, match);
    return true;
}

} // namespace QELProxy::cursor

namespace QELProxy {

bool StartsWith(const QELProxyMailMatch& match, std::string_view s)
{
    if (match.start < 0 || match.source == nullptr)
        return false;
    const std::string_view matched = AsStringView(match);
    return matched.size() >= s.size() && matched.substr(0, s.size()) == s;
}

} // namespace QELProxy
