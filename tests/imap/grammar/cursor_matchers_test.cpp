// The hand-coded matchers over a window's buffered bytes: one table per
// matcher with what it accepts, where it leaves the cursor and what it hands
// back. A failure leaves the cursor where it was and the match empty there.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "imap/grammar/cursor_matchers.h"
#include "window_fixture.h"

using namespace std::string_view_literals;
namespace cursor = QELProxy::cursor;

namespace {

constexpr u64 kStays = ~u64{0};

// The matcher on `input` (the bytes at the cursor): `ok`, the cursor after it
// (kStays: unchanged), and `out`, what it hands back as text.
struct Case {
    std::string_view input;
    bool ok;
    u64 cursor;
    std::string_view out;
};

template <class Run>
void RunCases(const char* matcher, std::initializer_list<Case> cases, Run&& run)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(matcher) + " on «" + std::string(c.input) + "»");
        imaptest::TextWindow window(c.input);
        std::string out;
        EXPECT_EQ(run(window, out), c.ok);
        EXPECT_EQ(window.cursor(), c.ok || c.cursor != kStays ? c.cursor : 0u);
        EXPECT_EQ(out, c.out);
    }
}

// A matcher that takes a match: `out` is its text, and a failure must leave it
// empty at the cursor.
template <class Match>
auto WithMatch(Match&& match)
{
    return [match](imaptest::TextWindow& window, std::string& out) {
        QELProxyMailMatch m{99, 99, 7, nullptr};
        const bool ok = match(window.get(), m);
        out = window.Text(m);
        if (!ok) {
            EXPECT_EQ(out, "") << "a failed match stays empty at the cursor";
        }
        return ok;
    };
}

TEST(IMAPCursorMatchers, StrI)
{
    RunCases("MatchStrI",
             {
                 {"ok done", true, 3, ""},
                 {"Ok ", true, 3, ""},
                 {"OK", false, kStays, ""},
                 {"OX ", false, kStays, ""},
                 {"", false, kStays, ""},
             },
             [](imaptest::TextWindow& w, std::string&) {
                 return cursor::MatchStrI(w.get(), "OK ");
             });
}

TEST(IMAPCursorMatchers, AnyUInt32ReadsDigitsAtTheCursorOnly)
{
    RunCases("MatchAnyUInt32",
             {
                 {"0042 EXISTS", true, 4, "42"},
                 {"7", true, 1, "7"},
                 {"4294967295 ", true, 10, "4294967295"},
                 {"00000000004294967295 ", true, 20, "4294967295"},
                 {"4294967296 ", false, kStays, ""},
                 {"9999999999 ", false, kStays, ""},
                 {"99999999999999999999999 ", false, kStays, ""},
                 {"-1 ", false, kStays, ""},
                 {"+1 ", false, kStays, ""},
                 {" 5 ", false, kStays, ""},
                 {"\r\n5 EXISTS\r\n", false, kStays, ""},
                 {"", false, kStays, ""},
             },
             [](imaptest::TextWindow& w, std::string& out) {
                 u32 value = 12345;
                 const bool ok = cursor::MatchAnyUInt32(w.get(), value);
                 if (ok)
                     out = std::to_string(value);
                 return ok;
             });
}

TEST(IMAPCursorMatchers, CommandTag)
{
    RunCases("MatchCommandTag",
             {
                 {"A\\1 OK", true, 4, "A\\1"},
                 {"*", true, 1, "*"},
                 {"* OK", true, 2, "*"},
                 {"+ go", true, 2, "+"},
                 {"abc ", true, 3, "abc"},
                 {"a1 OK", true, 3, "a1"},
                 {"a\x7F" "1 OK", true, 4, "a\x7F" "1"},
                 {"a]1 NOOP", true, 1, "a"},
                 {"a1\r\n", true, 2, "a1"},
                 {"]a NOOP", false, kStays, ""},
                 {" a", false, kStays, ""},
                 {"\x80" "a", false, kStays, ""},
                 {"", false, kStays, ""},
             },
             [](imaptest::TextWindow& w, std::string& out) {
                 return cursor::MatchCommandTag(w.get(), out);
             });
}

TEST(IMAPCursorMatchers, Literal)
{
    RunCases("MatchLiteral",
             {
                 {"{5}\r\nhello", true, 5, "{5}\r\n"},
                 {"{00000000000012}\r\n", true, 18, "{00000000000012}\r\n"},
                 {"{}\r\n", false, kStays, ""},
                 {"{5}\r", false, kStays, ""},
                 {"{5}\n\r", false, kStays, ""},
                 {"{5+}\r\n", false, kStays, ""},
                 {"{5} \r\n", false, kStays, ""},
                 {"(5}\r\n", false, kStays, ""},
             },
             WithMatch([](QELProxyData& w, QELProxyMailMatch& m) {
                 return cursor::MatchLiteral(w, m);
             }));
}

// The string matchers also hand back their two flags: out is "q", "l" or ""
// then ":" and the match's text.
template <class Match>
auto WithFlags(Match&& match)
{
    return [match](imaptest::TextWindow& window, std::string& out) {
        QELProxyMailMatch m{};
        bool quoted = true;
        bool literal = true;
        const bool ok = match(window.get(), m, quoted, literal);
        out = std::string(quoted ? "q" : "") + (literal ? "l" : "") + ":" + window.Text(m);
        return ok;
    };
}

TEST(IMAPCursorMatchers, NString)
{
    RunCases("MatchNString",
             {
                 {"nil)", true, 3, "q:nil"},
                 {"NIL", true, 3, "q:NIL"},
                 {"\"a\\\"b\" x", true, 6, "q:\"a\\\"b\""},
                 {"\"\"", true, 2, "q:\"\""},
                 {"\"a\\\\\"", true, 5, "q:\"a\\\\\""},
                 {"{3}\r\nabc", true, 5, "l:{3}\r\n"},
                 {"\"ab", false, kStays, ":"},
                 {"\"", false, kStays, ":"},
                 {"\"a\r\n\"", false, kStays, ":"},
                 {"\"a\\\r\\\n\"", false, kStays, ":"},
                 {"\"a\x00" "b\""sv, false, kStays, ":"},
                 {"{3}\r", false, kStays, ":"},
                 {"NI", false, kStays, ":"},
                 {"x", false, kStays, ":"},
             },
             WithFlags([](QELProxyData& w, QELProxyMailMatch& m, bool& q, bool& l) {
                 return cursor::MatchNString(w, m, q, l);
             }));
}

TEST(IMAPCursorMatchers, AString)
{
    RunCases("MatchAString",
             {
                 {"INBOX]", true, 5, ":INBOX"},
                 {"NIL ", true, 3, ":NIL"},
                 {"a\x7F", true, 1, ":a"},
                 {"\"x y\"", true, 5, "q:\"x y\""},
                 {"{2}\r\nab", true, 5, "l:{2}\r\n"},
                 {"]x", false, kStays, ":"},
                 {"\xC3\xA9", false, kStays, ":"},
             },
             WithFlags([](QELProxyData& w, QELProxyMailMatch& m, bool& q, bool& l) {
                 return cursor::MatchAString(w, m, q, l);
             }));
}

// The blank-led forms leave the blank outside the match of a string but
// inside that of a date-time or flag list, and put the cursor back before
// the blank when what follows fails.
TEST(IMAPCursorMatchers, SpaceLedForms)
{
    RunCases("MatchSpaceNString",
             {
                 {" NIL)", true, 4, "q:NIL"},
                 {" {1}\r\nx", true, 6, "l:{1}\r\n"},
                 {"NIL", false, kStays, ":"},
                 {" x", false, kStays, ":"},
                 {"", false, kStays, ":"},
             },
             WithFlags([](QELProxyData& w, QELProxyMailMatch& m, bool& q, bool& l) {
                 return cursor::MatchSpaceNString(w, m, q, l);
             }));
    RunCases("MatchSpaceAString",
             {
                 {" INBOX ", true, 6, ":INBOX"},
                 {" \"a\"", true, 4, "q:\"a\""},
                 {"  x", false, kStays, ":"},
             },
             WithFlags([](QELProxyData& w, QELProxyMailMatch& m, bool& q, bool& l) {
                 return cursor::MatchSpaceAString(w, m, q, l);
             }));
    RunCases("MatchSpaceDateTime",
             {
                 {" \"17-Jul-1996 02:44:25 -0700\" {5}", true, 29,
                  " \"17-Jul-1996 02:44:25 -0700\""},
                 {" \"17-Jul-1996 02:44:25 -0700", false, kStays, ""},
             },
             WithMatch([](QELProxyData& w, QELProxyMailMatch& m) {
                 return cursor::MatchSpaceDateTime(w, m);
             }));
    RunCases("MatchSpaceFlagList",
             {
                 {" (\\Seen) {5}", true, 8, " (\\Seen)"},
                 {" (\\Seen ) {5}", false, kStays, ""},
                 {"(\\Seen)", false, kStays, ""},
             },
             WithMatch([](QELProxyData& w, QELProxyMailMatch& m) {
                 return cursor::MatchSpaceFlagList(w, m);
             }));
}

TEST(IMAPCursorMatchers, DateTime)
{
    RunCases("MatchDateTime",
             {
                 {"\"17-Jul-1996 02:44:25 -0700\"", true, 28, "\"17-Jul-1996 02:44:25 -0700\""},
                 {"\" 7-JUL-1996 02:44:25 +0700\" x", true, 28, "\" 7-JUL-1996 02:44:25 +0700\""},
                 {"\"99-dec-9999 99:99:99 +9999\"", true, 28, "\"99-dec-9999 99:99:99 +9999\""},
                 {"\"7-Jul-1996 02:44:25 -0700\"", false, kStays, ""},
                 {"\"17-Jux-1996 02:44:25 -0700\"", false, kStays, ""},
                 {"\"17-Jul-1996 02:44:25 *0700\"", false, kStays, ""},
                 {"\"17-Jul-1996 02:44:25 -0700", false, kStays, ""},
                 {"17-Jul-1996 02:44:25 -0700\"x", false, kStays, ""},
             },
             WithMatch([](QELProxyData& w, QELProxyMailMatch& m) {
                 return cursor::MatchDateTime(w, m);
             }));
}

TEST(IMAPCursorMatchers, FlagList)
{
    RunCases("MatchFlagList",
             {
                 {"()", true, 2, "()"},
                 {"(\\Seen \\Answered) x", true, 17, "(\\Seen \\Answered)"},
                 {"($Junk)", true, 7, "($Junk)"},
                 // Bytes that start no name are passed over.
                 {"(a%b \"c\")", true, 9, "(a%b \"c\")"},
                 {"(\\Seen )", false, kStays, ""},
                 {"( )", false, kStays, ""},
                 {"(\\Seen", false, kStays, ""},
                 {"(\\)", false, kStays, ""},
                 {"(\\Seen\r\n \\Draft)", false, kStays, ""},
                 {"x", false, kStays, ""},
             },
             WithMatch([](QELProxyData& w, QELProxyMailMatch& m) {
                 return cursor::MatchFlagList(w, m);
             }));
}

TEST(IMAPCursorMatchers, BalancedParens)
{
    RunCases("MatchBalancedParens",
             {
                 {"(a (b) \"c)\" d)", true, 14, "(a (b) \"c)\" d)"},
                 {"((\"x\"))y", true, 7, "((\"x\"))"},
                 // An escaped quote inside a quoted display name.
                 {"((\"Dan \\\"The Man\\\"\" NIL \"dan\" \"x.org\")) UID 4", true, 39,
                  "((\"Dan \\\"The Man\\\"\" NIL \"dan\" \"x.org\"))"},
                 {"(\"a\\\\\" b)", true, 9, "(\"a\\\\\" b)"},
                 // A literal inside the group: its bytes are no text of this line.
                 {"((NIL NIL {3}\r\nabc NIL))\r\n", false, kStays, "<at>"},
                 {"(\"a\\\r\n\")", false, kStays, "<at>"},
                 {"(a (b)", false, kStays, "<at>"},
                 {"x(a)", false, kStays, "<unset>"},
                 {"", false, kStays, "<unset>"},
             },
             [](imaptest::TextWindow& w, std::string& out) {
                 QELProxyMailMatch m{5, 5, 1, nullptr};
                 const bool ok = cursor::MatchBalancedParens(w.get(), m);
                 if (ok)
                     out = w.Text(m);
                 else if (m.start < 0 && m.end < 0 && m.source == nullptr)
                     out = "<unset>";
                 else if (m.start == m.end && m.start == static_cast<i64>(w.cursor()))
                     out = "<at>";
                 else
                     out = "<moved>";
                 return ok;
             });
}

TEST(IMAPCursorMatchers, StartsWithComparesTheMatchedBytesExactly)
{
    imaptest::TextWindow window("a1 OK done\r\n");
    const QELProxyMailMatch line{0, 12, 0, &window.get()};
    const QELProxyMailMatch tag{0, 2, 0, &window.get()};
    EXPECT_TRUE(QELProxy::StartsWith(line, "a1 "));
    EXPECT_TRUE(QELProxy::StartsWith(line, ""));
    EXPECT_FALSE(QELProxy::StartsWith(line, "A1 "));
    EXPECT_FALSE(QELProxy::StartsWith(tag, "a1 "));
    EXPECT_FALSE(QELProxy::StartsWith(QELProxyMailMatch{-1, -1, 0, nullptr}, ""));
    // A range past the data reads only to the data's end.
    EXPECT_FALSE(QELProxy::StartsWith(QELProxyMailMatch{0, 99, 0, &window.get()},
                                      "a1 OK done\r\nX"));
}

} // namespace
