// The kit's Dovecot as an IMAP server and the IMAP transcripts: Python's
// imaplib logs in with and without STARTTLS, Dovecot ends with its whole
// process group and leaves no folder, a Dovecot that never gets ready fails
// within its bound showing its log, and the recorder (imap_recorder.py)
// records again what the committed transcripts under tests/data/imap hold.
// A small checker reads every transcript as IMAP responses: lines ending in
// CR LF, literals whose counts stay inside the file, balanced parentheses and
// quotes in data responses, one tagged completion at the very end.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "integration/kit/kit.h"
#include "platform/support/run_command.h"

namespace {

using namespace qelkit;
namespace fs = std::filesystem;

// ---- The transcript checker -------------------------------------------

// One response (or one command): its bytes with the literals' contents left
// out, so that what remains is the text the grammar's delimiters live in.
struct Unit {
    std::string text;
};

// The count of a literal that ends `line` ("{12}" or "{12+}"), if any.
bool LiteralAtEnd(std::string_view line, uint64_t& count)
{
    if (line.empty() || line.back() != '}')
        return false;
    const size_t open = line.rfind('{');
    if (open == std::string_view::npos)
        return false;
    std::string_view digits = line.substr(open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+')
        digits.remove_suffix(1);
    if (digits.empty() || digits.size() > 10)
        return false;
    count = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        count = count * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// Splits `bytes` into units; "" or what is wrong.
std::string SplitUnits(std::string_view bytes, std::vector<Unit>& units)
{
    size_t pos = 0;
    while (pos < bytes.size()) {
        Unit unit;
        for (;;) {
            const size_t end = bytes.find("\r\n", pos);
            if (end == std::string_view::npos)
                return "no CR LF after byte " + std::to_string(pos);
            const std::string_view line = bytes.substr(pos, end - pos);
            if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
                return "a bare CR, LF or NUL in the line at byte " + std::to_string(pos);
            unit.text += line;
            pos = end + 2;
            uint64_t count = 0;
            if (!LiteralAtEnd(line, count))
                break;
            if (count > bytes.size() - pos)
                return "a literal of " + std::to_string(count) + " bytes at byte " +
                       std::to_string(pos) + " runs past the end";
            pos += static_cast<size_t>(count);
        }
        units.push_back(std::move(unit));
    }
    return units.empty() ? "nothing" : "";
}

// Parentheses, brackets and quoted strings closed in order (a backslash
// quotes the next byte inside a quoted string only).
bool Balanced(std::string_view text)
{
    std::string open;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(' || c == '[') {
            open += c;
        } else if (c == ')' || c == ']') {
            if (open.empty() || open.back() != (c == ')' ? '(' : '['))
                return false;
            open.pop_back();
        }
    }
    return !quoted && open.empty();
}

std::vector<std::string_view> Words(std::string_view text, size_t most)
{
    std::vector<std::string_view> words;
    while (words.size() < most && !text.empty()) {
        const size_t blank = text.find(' ');
        words.push_back(text.substr(0, blank));
        text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    }
    return words;
}

bool IsStatus(std::string_view word)
{
    return word == "OK" || word == "NO" || word == "BAD" || word == "BYE" || word == "PREAUTH";
}

// A response's kind: "+", "* NAME", "* OK [CODE", "TAG OK [CODE", ...
// (numbers dropped), what the rerun compares with the committed bytes.
std::string Shape(std::string_view text)
{
    if (text.empty() || text[0] == '+')
        return "+";
    std::vector<std::string_view> words = Words(text, 4);
    std::string shape(words[0]);
    size_t next = 1;
    if (next < words.size() && !words[next].empty() &&
        std::all_of(words[next].begin(), words[next].end(), [](char c) { return c >= '0' && c <= '9'; }))
        ++next;
    if (next < words.size()) {
        shape += " " + std::string(words[next]);
        if (IsStatus(words[next]) && next + 1 < words.size() && words[next + 1].size() > 1 &&
            words[next + 1][0] == '[')
            shape += " " + std::string(words[next + 1].substr(0, words[next + 1].find(']')));
    }
    return shape;
}

// What is wrong with `bytes` as the server's side of one command tagged
// `tag` (without a tag: a greeting); "" when nothing. `shapes` receives the
// responses' kinds.
std::string CheckServer(std::string_view bytes, const std::string& tag,
                        std::vector<std::string>* shapes = nullptr)
{
    std::vector<Unit> units;
    if (std::string fault = SplitUnits(bytes, units); !fault.empty())
        return fault;
    for (size_t i = 0; i < units.size(); ++i) {
        const std::string& text = units[i].text;
        const bool last = i + 1 == units.size();
        const std::vector<std::string_view> words = Words(text, 3);
        if (shapes != nullptr)
            shapes->push_back(Shape(text));
        if (text == "+" || text.rfind("+ ", 0) == 0) {
            if (tag.empty() || last)
                return "a continuation where none belongs: " + text;
            continue;
        }
        if (words.size() < 2)
            return "a response without a second word: " + text;
        if (words[0] != "*") {
            if (tag.empty() || words[0] != tag || !last)
                return "an unexpected tag: " + text;
            if (words[1] != "OK" && words[1] != "NO" && words[1] != "BAD")
                return "a completion that is not OK, NO or BAD: " + text;
            continue;
        }
        if (tag.empty() && (units.size() != 1 || !IsStatus(words[1]) || words[1] == "BAD" ||
                            words[1] == "NO"))
            return "not a greeting: " + text;
        if (!tag.empty() && last)
            return "no tagged completion at the end: " + text;
        // Status texts are free text; only their response code must close.
        const bool status = IsStatus(words[1]);
        if (status && words.size() > 2 && words[2].rfind('[', 0) == 0 &&
            text.find(']') == std::string::npos)
            return "a response code that does not close: " + text;
        if (!status && !Balanced(text))
            return "unbalanced parentheses, brackets or quotes: " + text;
    }
    return "";
}

// The client's side: one command line (with its literals) tagged `tag`.
std::string CheckClient(std::string_view bytes, const std::string& tag)
{
    std::vector<Unit> units;
    if (std::string fault = SplitUnits(bytes, units); !fault.empty())
        return fault;
    if (units.size() != 1)
        return std::to_string(units.size()) + " commands";
    if (units[0].text.rfind(tag + " ", 0) != 0)
        return "not tagged " + tag + ": " + units[0].text;
    return Balanced(units[0].text) ? "" : "unbalanced: " + units[0].text;
}

TEST(IMAPTranscripts, CheckerFindsBrokenTranscripts)
{
    struct Case {
        const char* what;
        std::string bytes;
        const char* tag;
        const char* fault; // "" when the bytes are sound
    };
    const std::vector<Case> cases = {
        {"sound, a literal holding ) and CR LF", "* 1 FETCH (BODY[] {6}\r\na)\r\n\r\n)\r\nA1 OK done\r\n",
         "A1", ""},
        {"sound, a continuation", "+ OK\r\n* SEARCH 3\r\nA1 OK done\r\n", "A1", ""},
        {"sound greeting", "* OK [CAPABILITY IMAP4rev1] ready (really\r\n", "", ""},
        {"literal past the end", "* 1 FETCH (BODY[] {50}\r\nshort)\r\nA1 OK x\r\n", "A1",
         "runs past the end"},
        {"literal swallowing the completion", "* 1 FETCH (BODY[] {12}\r\nab)\r\nA1 OK x\r\n",
         "A1", "no tagged completion"},
        {"no final CR LF", "A1 OK done", "A1", "no CR LF"},
        {"bare LF inside a line", "* 1 FETCH (FLAGS ())\nA1 OK done\r\n", "A1", "bare CR"},
        {"unbalanced parentheses", "* 1 FETCH (FLAGS (\\Seen)\r\nA1 OK done\r\n", "A1",
         "unbalanced"},
        {"open quoted string", "* LIST () \".\" \"Say \\\"hi\r\nA1 OK done\r\n", "A1", "unbalanced"},
        {"completion missing", "* SEARCH 1 2\r\n", "A1", "no tagged completion"},
        {"completion not last", "A1 OK done\r\n* SEARCH 1\r\n", "A1", "unexpected tag"},
        {"another tag", "A2 OK done\r\n", "A1", "unexpected tag"},
        {"completion word", "A1 MAYBE done\r\n", "A1", "not OK, NO or BAD"},
        {"open response code", "* OK [UNSEEN 2 First unseen.\r\nA1 OK x\r\n", "A1",
         "does not close"},
        {"two greetings", "* OK hi\r\n* OK again\r\n", "", "not a greeting"},
        {"greeting refusal word", "* NO go away\r\n", "", "not a greeting"},
    };
    for (const Case& c : cases) {
        const std::string fault = CheckServer(c.bytes, c.tag);
        if (*c.fault == '\0') {
            EXPECT_EQ(fault, "") << c.what;
        } else {
            EXPECT_NE(fault.find(c.fault), std::string::npos) << c.what << ": " << fault;
        }
    }
    EXPECT_EQ(CheckClient("A7 SEARCH CHARSET UTF-8 SUBJECT {3}\r\n\xc3\xa9!\r\n", "A7"), "");
    EXPECT_NE(CheckClient("A7 APPEND INBOX {9}\r\nshort\r\n", "A7"), "");
    EXPECT_NE(CheckClient("A7 NOOP\r\nA8 NOOP\r\n", "A7"), "");
}

// ---- The committed transcripts -----------------------------------------

struct Transcript {
    std::string stem; // "NNN-label"
    std::string tag;  // "ANNN"; empty for a greeting
    std::string server;
    std::string client;
};

std::vector<Transcript> ReadTranscripts(const std::string& folder)
{
    std::vector<std::string> stems;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".server")
            stems.push_back(entry.path().stem().string());
    std::sort(stems.begin(), stems.end());
    std::vector<Transcript> transcripts;
    for (const std::string& stem : stems) {
        Transcript t{stem, "", ReadFile(folder + "/" + stem + ".server"), ""};
        if (fs::exists(folder + "/" + stem + ".client")) {
            t.tag = "A" + stem.substr(0, 3);
            t.client = ReadFile(folder + "/" + stem + ".client");
        }
        transcripts.push_back(std::move(t));
    }
    return transcripts;
}

// Every transcript of `folder` checked; its shapes by stem.
std::vector<std::pair<std::string, std::vector<std::string>>> CheckFolder(const std::string& folder)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> shapes;
    for (const Transcript& t : ReadTranscripts(folder)) {
        std::vector<std::string> kinds;
        EXPECT_EQ(CheckServer(t.server, t.tag, &kinds), "") << folder << " " << t.stem;
        if (!t.tag.empty()) {
            EXPECT_EQ(CheckClient(t.client, t.tag), "") << folder << " " << t.stem;
        }
        shapes.emplace_back(t.stem, std::move(kinds));
    }
    return shapes;
}

const std::string kCommitted = std::string(QEL_TEST_DATA_DIR) + "/imap";

TEST(IMAPTranscripts, CommittedTranscriptsParse)
{
    const auto shapes = CheckFolder(kCommitted);
    // The greetings, LOGIN, the FETCH items and LOGOUT are all there.
    ASSERT_GE(shapes.size(), 60u);
    std::string kinds;
    for (const auto& [stem, list] : shapes)
        for (const std::string& kind : list)
            kinds += stem.substr(4) + ": " + kind + "\n";
    for (const char* expected :
         {"greeting: * OK [CAPABILITY", "login-first: A", "fetch-envelope: * FETCH",
          "fetch-bodystructure: * FETCH", "examine: * OK [PERMANENTFLAGS", "select-missing: * OK [CLOSED",
          "append: +", "list-all: * LIST", "lsub-all: * LSUB", "status: * STATUS",
          "search-all: * SEARCH", "logout: * BYE"})
        EXPECT_NE(kinds.find(expected), std::string::npos) << expected;
}

// ---- Dovecot through the kit -------------------------------------------

// The processes whose process group is `group` (from /proc).
std::vector<pid_t> GroupMembers(pid_t group)
{
    std::vector<pid_t> members;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // "pid (comm) state ppid pgrp ...": comm may hold blanks and ')'.
        const std::string stat = ReadFile(entry.path().string() + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        const std::vector<std::string_view> words = Words(std::string_view(stat).substr(close + 2), 3);
        if (words.size() == 3 && std::string(words[2]) == std::to_string(group))
            members.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return members;
}

class IMAPFixtureInterop : public ::testing::Test {
protected:
    void SetUp() override { QEL_REQUIRE_PROGRAMS("dovecot", "openssl", qeltest::kPython); }
};

// imaplib without and with STARTTLS (trusting only the test CA), then
// poplib: one line each.
std::string ImaplibSessions(const Dovecot& dovecot, const std::string& ca)
{
    const std::string program = R"PY(
import imaplib, poplib, ssl, sys
IMAP, POP, CA, USER, PASSWORD = sys.argv[1:6]
def imap(name, tls):
    try:
        session = imaplib.IMAP4('127.0.0.1', int(IMAP), timeout=20)
        if tls:
            session.starttls(ssl.create_default_context(cafile=CA))
        login = session.login(USER, PASSWORD)[0]
        boxes = b' '.join(session.list()[1]).decode()
        count = session.select('INBOX', readonly=True)[1][0].decode()
        print(name, login, boxes, count, session.logout()[0])
    except Exception as error:
        print(name, 'failed', error)
imap('imap', False)
imap('imap-starttls', True)
pop = poplib.POP3('127.0.0.1', int(POP), timeout=20)
pop.user(USER)
pop.pass_(PASSWORD)
print('pop3', pop.stat()[0])
pop.quit()
)PY";
    const qeltest::CommandResult result = qeltest::runCommand(
        {qeltest::kPython, "-c", program, std::to_string(dovecot.imapPort()),
         std::to_string(dovecot.port()), ca, Dovecot::kUser, Dovecot::kPassword},
        {}, 60);
    return result.output;
}

TEST_F(IMAPFixtureInterop, ImaplibLogsInWithAndWithoutSTARTTLSAndDovecotLeavesNothing)
{
    auto dir = std::make_unique<qeltest::TempDir>();
    const std::string folder = dir->Path();
    TestCA ca(folder, "test");
    const CertFiles cert = ca.issue("server");
    ASSERT_TRUE(ca.ok()) << ca.error();
    auto dovecot = std::make_unique<Dovecot>(*dir, cert);
    // One delivery, served by both services.
    dovecot->Deliver("1000000001.a", "Subject: hello\n\nbody\n");
    ASSERT_TRUE(dovecot->waitReady());
    EXPECT_EQ(ImaplibSessions(*dovecot, ca.certificate()),
              "imap OK (\\HasNoChildren) \".\" INBOX 1 BYE\n"
              "imap-starttls OK (\\HasNoChildren) \".\" INBOX 1 BYE\n"
              "pop3 1\n")
        << dovecot->log();

    // Dovecot's helpers (login, auth, log, ...) share the master's group:
    // ending the group by its id ends them all.
    const pid_t group = dovecot->process().pid();
    const std::vector<pid_t> before = GroupMembers(group);
    EXPECT_GE(before.size(), 3u);
    dovecot->process().stop();
    EXPECT_EQ(GroupMembers(group), std::vector<pid_t>{});
    for (const pid_t pid : before)
        EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << pid;
    dovecot.reset();
    dir.reset();
    EXPECT_FALSE(fs::exists(folder)) << folder;
}

TEST_F(IMAPFixtureInterop, DovecotThatNeverGetsReadyFailsWithinItsBoundShowingItsLog)
{
    qeltest::TempDir dir;
    TestCA ca(dir.Path(), "test");
    const CertFiles cert = ca.issue("server");
    ASSERT_TRUE(ca.ok()) << ca.error();
    // POP3 comes up; the IMAP listener is switched off, so the IMAP port
    // never accepts while Dovecot runs on (the wait tries POP3 first: a
    // message naming the IMAP port means POP3 was ready).
    Dovecot dovecot(dir, cert, "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n}\n");
    const auto start = std::chrono::steady_clock::now();
    const ::testing::AssertionResult ready = dovecot.waitReady(2s);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(ready);
    // It waits out its bound (its last poll may end a hair before it).
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 4s);
    const std::string message = ready.message();
    EXPECT_NE(message.find("port " + std::to_string(dovecot.imapPort())), std::string::npos)
        << message;
    EXPECT_NE(message.find("Dovecot's log:\n"), std::string::npos) << message;
    EXPECT_NE(message.find("starting up"), std::string::npos) << message;
}

TEST_F(IMAPFixtureInterop, RecorderRecordsTheCommittedTranscriptsAgain)
{
    qeltest::TempDir dir;
    TestCA ca(dir.Path(), "test");
    const CertFiles cert = ca.issue("server");
    ASSERT_TRUE(ca.ok()) << ca.error();
    Dovecot dovecot(dir, cert);
    ASSERT_TRUE(dovecot.waitReady());
    // QEL_IMAP_TRANSCRIPTS names a folder to record into instead (to renew
    // the committed transcripts).
    const char* renew = std::getenv("QEL_IMAP_TRANSCRIPTS");
    const std::string out = renew != nullptr && *renew != '\0' ? renew : dir.File("imap");
    const qeltest::CommandResult result = qeltest::runCommand(
        {qeltest::kPython, std::string(QEL_INTEGRATION_SCRIPTS) + "/imap_recorder.py", "--port",
         std::to_string(dovecot.imapPort()), "--user", Dovecot::kUser, "--password",
         Dovecot::kPassword, "--corpus", std::string(QEL_TEST_DATA_DIR) + "/imap/corpus", "--out",
         out},
        {}, 90);
    ASSERT_EQ(result.status, 0) << result.output << "\nDovecot's log:\n" << dovecot.log();
    const auto recorded = CheckFolder(out);
    ASSERT_FALSE(recorded.empty());
    // Dates, UIDVALIDITY and timings differ from run to run; the commands,
    // the responses' kinds and the completions do not.
    if (out != kCommitted) {
        EXPECT_EQ(recorded, CheckFolder(kCommitted));
    }
}

} // namespace
