// The POP3 command and reply patterns read as the session reads them: one
// line from a connection's window through the mail layer's PCRE reader.
// What each accepts, the groups and codes the session takes, the anchored
// command word, line text that keeps CR CR LF to one line, long lines, and
// a compilation that fails half-way.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "mailproxy/common/mail_line_end.h"
#include "mailproxy/common/mail_pcre_read.h"
#include "mailproxy/mail_fixture.h"
#include "mailproxy/pop3/pop3_seams.h"
#include "mailproxy/read_helpers.h"
#include "mailproxy/pop3/pop3_patterns.h"

namespace {

using namespace std::string_literals;
using mailtest::Text;

constexpr u8 kClient = kQELProxyDirection_FromClient;
const std::string kUnset = "<unset>";

struct Row {
    u32 pattern;
    std::string line;
    bool matches;
    std::map<std::string, std::string> groups = {};
    u32 code = 0; // the command's ("i:1") or the mechanism's ("i:5") group
    std::string match = {}; // what the match covers when not the whole line
};

class POP3Patterns : public MailLayerTest {
protected:
    void TearDown() override
    {
        pop3test::ReplacePatternText(0, nullptr);
        MailLayerTest::TearDown();
    }

    // Reads the row's first line from a fresh connection: the whole match,
    // the code, and each named group in a read of its own.
    void Check(const Row& row)
    {
        SCOPED_TRACE("pattern " + std::to_string(row.pattern) + " over \"" + row.line + "\"");
        qeltest::TestHost peer;
        peer.ClientSends(row.line);
        qeltest::HostedContext proxy(peer, kQELProxyService_MsgWorkOnly);
        QELProxyMailContext* mail = Mail(proxy.get());
        const QELProxyPCRERegEx* regex = QELProxyPOP3Pattern(row.pattern);
        const char* codeSpec = row.pattern == kQELProxyPOP3Pattern_Command ? "i:1"
                               : row.pattern == kQELProxyPOP3Pattern_AUTH  ? "i:5"
                                                                           : nullptr;
        QELProxyMailMatch whole{};
        QELProxyMailMatch code{};
        const QELError err =
            QELProxyMailMatchPCREReadLine(mail, kClient, regex, "m:*", &whole, codeSpec, &code,
                                          nullptr);
        if (!row.matches) {
            EXPECT_EQ(err, kQELError_MatchNotFound);
            return;
        }
        ASSERT_EQ(err, kQELError_NoErr);
        EXPECT_EQ(whole.start, 0);
        EXPECT_EQ(Text(whole), row.match.empty() ? row.line.substr(0, row.line.find("\r\n") + 2)
                                                  : row.match);
        if (codeSpec != nullptr) {
            EXPECT_EQ(code.start >= 0 ? code.group : 0, row.code);
        }
        std::map<std::string, std::string> groups;
        for (const auto& [name, expected] : row.groups) {
            mail->clientData->cursor = 0;
            QELProxyMailMatch group{};
            const std::string spec = "m:" + name;
            ASSERT_EQ(QELProxyMailMatchPCREReadLine(mail, kClient, regex, spec.c_str(), &group,
                                                    nullptr),
                      kQELError_NoErr);
            groups[name] = Text(group);
        }
        EXPECT_EQ(groups, row.groups);
    }
};

TEST_F(POP3Patterns, AllCompileAtInitialisationAndOneFailureFreesAll)
{
    for (u32 number = 1; number <= kQELProxyPOP3PatternCount; ++number)
        EXPECT_NE(QELProxyPOP3Pattern(number)->code, nullptr) << number;
    EXPECT_EQ(QELProxyPOP3Pattern(0), nullptr);
    EXPECT_EQ(QELProxyPOP3Pattern(kQELProxyPOP3PatternCount + 1), nullptr);

    for (u32 broken = 1; broken <= kQELProxyPOP3PatternCount; ++broken) {
        SCOPED_TRACE(broken);
        pop3test::ReplacePatternText(broken, "(unclosed");
        EXPECT_EQ(QELProxyPOP3Init(), kQELError_PatternCompile);
        for (u32 number = 1; number <= kQELProxyPOP3PatternCount; ++number)
            EXPECT_EQ(QELProxyPOP3Pattern(number)->code, nullptr) << number;
    }
    pop3test::ReplacePatternText(0, nullptr);
    EXPECT_EQ(QELProxyPOP3Init(), kQELError_NoErr);
    EXPECT_EQ(QELProxyPOP3Cleanup(), kQELError_NoErr);
    EXPECT_EQ(QELProxyPOP3Cleanup(), kQELError_NoErr); // nothing left to free
    EXPECT_EQ(QELProxyPOP3Init(), kQELError_NoErr);
}

TEST_F(POP3Patterns, CommandWordsAndTheirArguments)
{
    const Row rows[] = {
        {kQELProxyPOP3Pattern_Command, "NOOP\r\n", true, {}, kQELProxyPOP3Command_NOOP, "NOOP"},
        {kQELProxyPOP3Pattern_Command, "ovid\r\n", true, {}, kQELProxyPOP3Command_OVID, "ovid"},
        {kQELProxyPOP3Pattern_Command, "Retr 1\r\n", true, {}, kQELProxyPOP3Command_RETR, "Retr"},
        // The word must start the line; the line after it is another read.
        {kQELProxyPOP3Pattern_Command, "XYZ\r\nNOOP\r\n", false},
        {kQELProxyPOP3Pattern_Command, " NOOP\r\n", false},
        {kQELProxyPOP3Pattern_RETR, " 12\r\n", true, {{"msgNumber", "12"}}},
        {kQELProxyPOP3Pattern_RETR, " 01\r\n", false},
        {kQELProxyPOP3Pattern_RETR, " 0\r\n", false},
        {kQELProxyPOP3Pattern_TOP, " 3 0\r\n", true, {{"msgNumber", "3"}, {"lineCount", "0"}}},
        {kQELProxyPOP3Pattern_TOP, " 03 1\r\n", false},
        {kQELProxyPOP3Pattern_LIST, "\r\n", true, {{"msgNumber", kUnset}}},
        {kQELProxyPOP3Pattern_LIST, " 7\r\n", true, {{"msgNumber", "7"}}},
        {kQELProxyPOP3Pattern_STAT, " extra\r\n", false},
        {kQELProxyPOP3Pattern_USER, " bob smith\r\n", true, {{"name", "bob smith"}}},
        {kQELProxyPOP3Pattern_USER, " b\xC3\xB6\r\n", false},
        {kQELProxyPOP3Pattern_APOP, " bob c4c9334bac560ecc979e58001b3e22fb\r\n", true,
         {{"user", "bob"}, {"digest", "c4c9334bac560ecc979e58001b3e22fb"}}},
        {kQELProxyPOP3Pattern_PASS, "pass s3cr\xE9t\r\n", true, {{"password", "s3cr\xE9t"}}},
        {kQELProxyPOP3Pattern_PASS, "RETR 1\r\n", false},
        {kQELProxyPOP3Pattern_AUTH, "\r\n", true, {{"authList", ""}, {"b64", kUnset}}},
        {kQELProxyPOP3Pattern_AUTH, " PLAIN =\r\n", true, {{"authList", kUnset}, {"b64", kUnset}},
         kQELProxyPOP3AUTH_PLAIN},
        {kQELProxyPOP3Pattern_AUTH, " plain AGJvYgBzZWNyZXQ=\r\n", true,
         {{"b64", "AGJvYgBzZWNyZXQ="}}, kQELProxyPOP3AUTH_PLAIN},
        {kQELProxyPOP3Pattern_AUTH, " CRAM-MD5\r\n", true, {}, kQELProxyPOP3AUTH_CRAMMD5},
        {kQELProxyPOP3Pattern_AUTH, " MSN\r\n", true, {}, kQELProxyPOP3AUTH_MSN},
        {kQELProxyPOP3Pattern_AUTH, " GSSAPI\r\n", true, {}, kQELProxyPOP3AUTH_Other},
        // An unpadded response is no Base64 text of this grammar.
        {kQELProxyPOP3Pattern_AUTH, " PLAIN AGJvYgBzZWNyZXQ\r\n", false},
    };
    for (const Row& row : rows)
        Check(row);
}

TEST_F(POP3Patterns, ServerLines)
{
    const std::string uid180(180, 'u');
    const Row rows[] = {
        {kQELProxyPOP3Pattern_SingleLine, "+OK ready <1.2@host>\r\n", true},
        {kQELProxyPOP3Pattern_SingleLine, "-ERR no\r\n", true},
        {kQELProxyPOP3Pattern_SingleLine, "+ \r\n", true},
        {kQELProxyPOP3Pattern_SingleLine, "+ok\r\n", true},
        {kQELProxyPOP3Pattern_SingleLine, "220 hello\r\n", false},
        // A CR not followed by LF is text: one 8-byte line, the next apart.
        {kQELProxyPOP3Pattern_SingleLine, "+OK a\r\r\n+OK b\r\n", true},
        {kQELProxyPOP3Pattern_SingleLine, "+OK caf\xC3\xA9\r \x01\r\n", true},
        {kQELProxyPOP3Pattern_OVIDReply, "+OK c00kie\xFF\r\n", true, {{"cookie", "c00kie\xFF"}}},
        {kQELProxyPOP3Pattern_OVIDReply, "-ERR none\r\n", false},
        {kQELProxyPOP3Pattern_UIDLLine, "1 u\r\n", true,
         {{"msgNumber", "1"}, {"uid", "u"}, {"endOfData", kUnset}}},
        {kQELProxyPOP3Pattern_UIDLLine, "2 " + uid180 + "\r\n", true, {{"uid", uid180}}},
        {kQELProxyPOP3Pattern_UIDLLine, "2 " + uid180 + "u\r\n", false},
        {kQELProxyPOP3Pattern_UIDLLine, ".\r\n", true, {{"endOfData", ".\r\n"}}},
        {kQELProxyPOP3Pattern_LISTLine, "2 0\r\n", true, {{"msgNumber", "2"}, {"msgSize", "0"}}},
        {kQELProxyPOP3Pattern_LISTLine, "0 12\r\n", false},
        {kQELProxyPOP3Pattern_STATReply, "+OK 2 320 extra\r\n", true, {{"msgCount", "2"}}},
        {kQELProxyPOP3Pattern_SASLMechanisms, "CRAM-MD5\r\n", true,
         {{"sasl", "CRAM-MD5"}, {"endOfData", kUnset}}},
        {kQELProxyPOP3Pattern_SASLMechanisms, "GSSAPI\r\n", true, {{"sasl", kUnset}}},
        {kQELProxyPOP3Pattern_SASLMechanisms, ".\r\n", true, {{"endOfData", "."}}},
    };
    for (const Row& row : rows)
        Check(row);
}

// What CAPA does with each line: relayed, the SASL line rewritten, dropped,
// or the end. Dovecot's real lines and a few of other servers.
TEST_F(POP3Patterns, CapabilityLinesAreClassified)
{
    enum Kind { Relay, SASL, Drop, End };
    const std::pair<std::string, Kind> lines[] = {
        {"CAPA", Drop},         {"TOP", Relay},       {"UIDL", Relay},
        {"RESP-CODES", Relay},  {"PIPELINING", Drop}, {"AUTH-RESP-CODE", Drop},
        {"STLS", Drop},         {"USER", Relay},      {"SASL PLAIN LOGIN CRAM-MD5", SASL},
        {"SASL", SASL},         {"SASL-IR", Drop},    {"EXPIRE NEVER", Relay},
        {"LOGIN-DELAY 900", Relay}, {"IMPLEMENTATION GNU Mailutils 3.15", Drop},
        {"OVID", Drop},         {".", End},
    };
    for (const auto& [line, kind] : lines) {
        Row row{kQELProxyPOP3Pattern_Capability, line + "\r\n", true};
        row.groups["endOfData"] = kind == End ? "." : kUnset;
        row.groups["sasls"] = kind == SASL ? line.substr(4) : kUnset;
        row.groups["skip"] = kind == Drop ? line.substr(0, line.find(' ')) : kUnset;
        Check(row);
    }
}

TEST_F(POP3Patterns, LongLinesMatchInLinearTime)
{
    // Lone CRs and 8-bit bytes force the any-bytes form of the text.
    std::string text;
    while (text.size() < 4u << 20)
        text += "p\xE9\rss w0rd ";
    const std::pair<u32, std::string> heads[] = {
        {kQELProxyPOP3Pattern_PASS, "PASS "},
        {kQELProxyPOP3Pattern_SingleLine, "+OK "},
        {kQELProxyPOP3Pattern_OVIDReply, "+OK "},
    };
    for (const auto& [pattern, head] : heads) {
        SCOPED_TRACE(pattern);
        // As the session reads it: a line as long as the line bound allows.
        const std::string line =
            head + text.substr(0, kQELProxyMailMaxLineLength - head.size()) + "\r\n";
        qeltest::TestHost peer;
        peer.ClientSends(line);
        qeltest::HostedContext proxy(peer, kQELProxyService_MsgWorkOnly);
        QELProxyMailContext* mail = Mail(proxy.get());
        u64 lineEnd = 0;
        ASSERT_EQ(QELProxyMailReadToLineEnd(mail, kClient, &lineEnd), kQELError_NoErr);
        // Only the match is timed: the line is buffered already.
        auto started = std::chrono::steady_clock::now();
        QELProxyMailMatch whole{};
        ASSERT_EQ(QELProxyMailMatchPCREReadLine(mail, kClient, QELProxyPOP3Pattern(pattern), "m:*",
                                                &whole, nullptr),
                  kQELError_NoErr);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
        EXPECT_EQ(whole.end, static_cast<i64>(line.size()));

        // The pattern alone over a line far past the bound stays linear too.
        const std::string huge = head + text + "\r\n";
        const QELProxyPCRERegEx* regex = QELProxyPOP3Pattern(pattern);
        pcre2_match_data* data = pcre2_match_data_create_from_pattern(regex->code, nullptr);
        ASSERT_NE(data, nullptr);
        started = std::chrono::steady_clock::now();
        const int matched = pcre2_match(regex->code, reinterpret_cast<PCRE2_SPTR>(huge.data()),
                                        huge.size(), 0, 0, data, nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
        EXPECT_GT(matched, 0);
        if (matched > 0) {
            EXPECT_EQ(pcre2_get_ovector_pointer(data)[1], huge.size());
        }
        pcre2_match_data_free(data);
    }
}

} // namespace
