// The SMTP command and reply patterns through their compiled records: what
// each accepts, the named groups and codes the session reads, the anchored
// command pattern, line text that keeps CR CR LF to one line, quoted pairs
// that admit no NUL, CR or LF, long lines with and without JIT stack, and a
// compilation that fails half-way.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <map>
#include <optional>
#include <string>
#include <vector>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_pcre_read.h"
#include "mailproxy/mail_fixture.h"
#include "mailproxy/read_helpers.h"
#include "mailproxy/smtp/smtp_patterns.h"
#include "mailproxy/smtp/smtp_seams.h"

namespace {

using namespace std::string_literals;

constexpr u8 kClient = kQELProxyDirection_FromClient;
constexpr size_t kWholeLine = ~size_t{0};

// One run of a pattern over a subject, as the session reads it.
struct Outcome {
    int result = 0;        // pcre2_match's
    size_t end = 0;        // of the whole match
    u32 code = 0;          // group of "i:1" (command) or "i:2" (AUTH), 0 when unset
    std::map<std::string, std::string> groups; // "<unset>" for a group that took no part
};

QELError ParsePairs(const QELProxyPCRERegEx* regex, const size_t* ovector, int count, ...)
{
    va_list pairs;
    va_start(pairs, count);
    const QELError err = QELProxyPCREParseMatches(nullptr, regex, ovector, count, pairs);
    va_end(pairs);
    return err;
}

std::string Slice(const std::string& subject, const QELProxyMailMatch& match)
{
    if (match.start < 0)
        return "<unset>";
    return subject.substr(static_cast<size_t>(match.start),
                          static_cast<size_t>(match.end - match.start));
}

Outcome MatchOnce(u32 number, const std::string& subject, const std::vector<std::string>& names,
            u32 options = 0)
{
    const QELProxyPCRERegEx* regex = QELProxySMTPPattern(number);
    Outcome outcome;
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(regex->code, nullptr);
    outcome.result = pcre2_match(regex->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                 subject.size(), 0, options, data, nullptr);
    if (outcome.result > 0) {
        const size_t* ovector = pcre2_get_ovector_pointer(data);
        outcome.end = ovector[1];
        const char* codeSpec = number == kQELProxySMTPPattern_AUTHRest ? "i:2" : "i:1";
        if (number == kQELProxySMTPPattern_Command || number == kQELProxySMTPPattern_AUTHRest) {
            QELProxyMailMatch code{};
            EXPECT_EQ(ParsePairs(regex, ovector, outcome.result, codeSpec, &code, nullptr), 0);
            outcome.code = code.start < 0 ? 0 : code.group;
        }
        for (const std::string& name : names) {
            QELProxyMailMatch group{};
            const std::string spec = "m:" + name;
            EXPECT_EQ(ParsePairs(regex, ovector, outcome.result, spec.c_str(), &group, nullptr),
                      0)
                << name;
            outcome.groups[name] = Slice(subject, group);
        }
    }
    pcre2_match_data_free(data);
    return outcome;
}

class SMTPPatterns : public MailContextTest {
protected:
    void SetUp() override
    {
        MailContextTest::SetUp();
        ASSERT_EQ(QELProxySMTPInit(), kQELError_NoErr);
    }
    void TearDown() override
    {
        QELProxySMTPCleanup();
        smtptest::ReplacePatternText(0, nullptr);
        MailContextTest::TearDown();
    }
};

struct Case {
    u32 pattern;
    std::string input;
    bool matches;
    std::map<std::string, std::string> groups = {};
    u32 code = 0;                 // checked for patterns 6 and 14
    size_t end = kWholeLine;      // where the match ends; the whole input by default
};

void Check(const Case& c)
{
    std::vector<std::string> names;
    for (const auto& [name, value] : c.groups)
        names.push_back(name);
    const Outcome outcome = MatchOnce(c.pattern, c.input, names);
    SCOPED_TRACE("pattern " + std::to_string(c.pattern) + " over \"" + c.input + "\"");
    if (!c.matches) {
        EXPECT_EQ(outcome.result, PCRE2_ERROR_NOMATCH);
        return;
    }
    ASSERT_GT(outcome.result, 0);
    EXPECT_EQ(outcome.end, c.end == kWholeLine ? c.input.size() : c.end);
    EXPECT_EQ(outcome.groups, c.groups);
    if (c.pattern == kQELProxySMTPPattern_Command || c.pattern == kQELProxySMTPPattern_AUTHRest) {
        EXPECT_EQ(outcome.code, c.code);
    }
}

const std::string kUnset = "<unset>";

std::string Repeat(const std::string& piece, size_t times)
{
    std::string text;
    while (times-- > 0)
        text += piece;
    return text;
}

TEST_F(SMTPPatterns, AllCompileWithJIT)
{
    for (u32 number = 1; number <= kQELProxySMTPPatternCount; ++number) {
        const QELProxyPCRERegEx* regex = QELProxySMTPPattern(number);
        ASSERT_NE(regex->code, nullptr) << number;
        size_t jitSize = 0;
        EXPECT_EQ(pcre2_pattern_info(regex->code, PCRE2_INFO_JITSIZE, &jitSize), 0);
        EXPECT_GT(jitSize, 0u) << number;
        u32 options = 0;
        pcre2_pattern_info(regex->code, PCRE2_INFO_ARGOPTIONS, &options);
        EXPECT_TRUE(options & PCRE2_CASELESS) << number;
        const bool numbered = number == kQELProxySMTPPattern_Command ||
                              number == kQELProxySMTPPattern_AUTHRest;
        EXPECT_EQ((options & PCRE2_NO_AUTO_CAPTURE) == 0, numbered) << number;
    }
    EXPECT_EQ(QELProxySMTPPattern(0), nullptr);
    EXPECT_EQ(QELProxySMTPPattern(19), nullptr);
}

TEST_F(SMTPPatterns, ServerReplies)
{
    const Case cases[] = {
        {1, "220 mail.example.com ESMTP ready\r\n", true},
        {1, "220\r\n", true},
        {1, "220 caf\xC3\xA9 \x01\r\n", true},
        {1, "221 bye\r\n", false},
        {2, "250-AUTH=PLAIN LOGIN\r\n", true,
         {{"more", "-"}, {"keyword", "AUTH"}, {"params", "=PLAIN LOGIN"}}},
        {2, "250-SIZE 10240000\r\n", true,
         {{"more", "-"}, {"keyword", "SIZE"}, {"params", " 10240000"}}},
        {2, "250 X_Y-Z\r\n", true, {{"more", " "}, {"keyword", "X_Y-Z"}, {"params", ""}}},
        {2, "250\r\n", true, {{"more", kUnset}, {"keyword", kUnset}}},
        {2, "250-AUTH PLAIN\xC3\r\n", false},
        {2, "250-.X\r\n", false},
        // Every split of the words is not tried again: no match, not PCRE2's match limit.
        {2, "250-AUTH" + Repeat("=a", 40) + "\x01\r\n", false},
        {3, "250-mail.example.com Hello\r\n", true, {{"more", "-"}}},
        {3, "250 ok\r\n", true, {{"more", " "}}},
        {3, "250\r\n", true, {{"more", kUnset}}},
        {3, "251 ok\r\n", false},
        {4, "354-go on\r\n", true, {{"more", "-"}}},
        {4, "250 last\r\n", false},
        {5, "250 ok\r\n", true, {{"noMore", " "}}},
        {5, "502\r\n", true, {{"noMore", kUnset}}},
        {5, "250-more\r\n", false},
        {5, "25 short\r\n", false},
        {13, "250 c00kie=\r\n", true, {{"cookie", "c00kie="}}},
        {13, "250-c00kie\r\n", false},
    };
    for (const Case& c : cases)
        Check(c);
}

TEST_F(SMTPPatterns, CommandsAreAnchoredOnEveryAlternative)
{
    const Case cases[] = {
        {6, "RCPT TO:<a@example.com>\r\n", true, {}, kQELProxySMTPCommand_RCPT, 8},
        {6, "mail from:<>\r\n", true, {}, kQELProxySMTPCommand_MAIL, 10},
        {6, "DATA\r\n", true, {}, kQELProxySMTPCommand_DATA, 4},
        {6, "RSET\r\n", true, {}, kQELProxySMTPCommand_RSET, 4},
        {6, "NOOP\r\n", true, {}, kQELProxySMTPCommand_NOOP, 4},
        {6, "Quit\r\n", true, {}, kQELProxySMTPCommand_QUIT, 4},
        {6, "AUTH PLAIN\r\n", true, {}, kQELProxySMTPCommand_AUTH, 4},
        {6, "STARTTLS\r\n", true, {}, kQELProxySMTPCommand_STARTTLS, 8},
        {6, "EHLO client\r\n", true, {}, kQELProxySMTPCommand_EHLO, 4},
        {6, "HELO client\r\n", true, {}, kQELProxySMTPCommand_HELO, 4},
        {6, "OVID\r\n", true, {}, kQELProxySMTPCommand_OVID, 4},
        // A keyword further on in the line, or in the next line, is no command.
        {6, "XYZ NOOP\r\n", false},
        {6, "XYZ\r\nNOOP\r\n", false},
        {6, "HELP\r\nQUIT\r\n", false},
        {6, " NOOP\r\n", false},
    };
    for (const Case& c : cases)
        Check(c);
}

TEST_F(SMTPPatterns, MailAndRcptArguments)
{
    const std::string kMailbox = "mailbox", kPostmaster = "postmaster", kParameters = "parameters";
    const Case cases[] = {
        // The null path, with or without the blank after the colon.
        {8, "<>\r\n", true, {{kMailbox, kUnset}, {kParameters, kUnset}}},
        {8, " <> SIZE=100\r\n", true, {{kMailbox, kUnset}, {kParameters, "SIZE=100"}}},
        // A source route of two hosts: the mailbox group holds the mailbox alone.
        {8, "<@hosta.example,@hostb.example:joe@example.com>\r\n", true,
         {{kMailbox, "joe@example.com"}}},
        // Parameters as msmtp and swaks send them.
        {8, "<joe@example.com> BODY=8BITMIME SIZE=1234\r\n", true,
         {{kMailbox, "joe@example.com"}, {kParameters, "BODY=8BITMIME SIZE=1234"}}},
        {8, "<joe@example.com> RET=HDRS ENVID=QQ314159 AUTH=<> SMTPUTF8\r\n", true,
         {{kParameters, "RET=HDRS ENVID=QQ314159 AUTH=<> SMTPUTF8"}}},
        // A value may hold any byte from 0x21 to 0x7F but '='.
        {8, "<joe@example.com> X-Y_Z=!~\x7F<>\r\n", true, {{kParameters, "X-Y_Z=!~\x7F<>"}}},
        {8, "<joe@example.com> X=a=b\r\n", false},
        {8, "<joe@example.com>  SIZE=1\r\n", false},
        {8, "<joe@example.com\r\n", false},
        // A Domain of one label, as cron and swaks send it; a label's own rules hold.
        {8, "<root@localhost>\r\n", true, {{kMailbox, "root@localhost"}}},
        {8, " <root@vm> SIZE=1\r\n", true, {{kMailbox, "root@vm"}, {kParameters, "SIZE=1"}}},
        {7, "<root@vm>\r\n", true, {{kMailbox, "root@vm"}}},
        {7, "<postmaster@vm>\r\n", true, {{kPostmaster, "postmaster@vm"}}},
        {7, "<@relay:ann@vm>\r\n", true, {{kMailbox, "ann@vm"}}},
        {8, "<joe@-vm>\r\n", false},
        {8, "<joe@vm->\r\n", false},
        {8, "<joe@vm.>\r\n", false},
        {8, "<joe@>\r\n", false},
        {8, "<first.middle.last@[192.0.2.1]>\r\n", true,
         {{kMailbox, "first.middle.last@[192.0.2.1]"}}},
        {8, "<joe@[IPv6:2001:db8::1]>\r\n", true, {{kMailbox, "joe@[IPv6:2001:db8::1]"}}},
        // Quoted local parts: a quoted pair may hold a blank.
        {8, "<\"joe\\ q.\\ public\\\"\"@example.com>\r\n", true,
         {{kMailbox, "\"joe\\ q.\\ public\\\"\"@example.com"}}},
        {7, "<\"w\"@example.com>\r\n", true, {{kMailbox, "\"w\"@example.com"}}},
        // The bare postmaster in any case; a domain's postmaster.
        {7, "<Postmaster>\r\n", true, {{kPostmaster, kUnset}, {kMailbox, kUnset}}},
        {7, " <pOSTMASTER>\r\n", true, {{kPostmaster, kUnset}, {kMailbox, kUnset}}},
        {7, "<postmaster@example.com>\r\n", true,
         {{kPostmaster, "postmaster@example.com"}, {kMailbox, kUnset}}},
        {7, "<@a.example,@b.example:ann@example.org> NOTIFY=SUCCESS,FAILURE "
            "ORCPT=rfc822;ann@example.org\r\n",
         true,
         {{kPostmaster, kUnset},
          {kMailbox, "ann@example.org"},
          {kParameters, "NOTIFY=SUCCESS,FAILURE ORCPT=rfc822;ann@example.org"}}},
        {7, "<>\r\n", false},
    };
    for (const Case& c : cases)
        Check(c);
}

TEST_F(SMTPPatterns, RestsOfCommands)
{
    const Case cases[] = {
        {9, "\r\n", true},   {9, " x\r\n", false}, {10, "\r\n", true}, {12, "\r\n", true},
        {15, "\r\n", true},  {18, "\r\n", true},   {18, " \r\n", false},
        {11, "\r\n", true},  {11, " \r\n", true},  {11, " hello\r\n", true},
        {11, " \"hello\\ there\"\r\n", true},       {11, " two words\r\n", false},
        {16, " client\r\n", true, {{"domain", "client"}}},
        {16, " mail.example.com\r\n", true, {{"domain", "mail.example.com"}}},
        {16, " [192.0.2.1]\r\n", true, {{"domain", "[192.0.2.1]"}}},
        {16, " [IPv6:::ffff:192.0.2.1]\r\n", true, {{"domain", "[IPv6:::ffff:192.0.2.1]"}}},
        {16, " [IPv6:2001:db8:0:0:0:0:0:1]\r\n", true,
         {{"domain", "[IPv6:2001:db8:0:0:0:0:0:1]"}}},
        {16, " [IPv6:0:0:0:0:0:ffff:192.0.2.1]\r\n", true,
         {{"domain", "[IPv6:0:0:0:0:0:ffff:192.0.2.1]"}}},
        {16, " [x-tag:a\\]b]\r\n", true, {{"domain", "[x-tag:a\\]b]"}}},
        {16, " mail.example.com.\r\n", false},
        {16, " -client\r\n", false},
        {16, "client\r\n", false},
        {17, " client.example\r\n", true, {{"domain", "client.example"}}},
    };
    for (const Case& c : cases)
        Check(c);
}

TEST_F(SMTPPatterns, AuthMechanismCodes)
{
    const Case cases[] = {
        {14, " PLAIN\r\n", true, {{"base64", kUnset}}, kQELProxySMTPAUTH_PLAIN},
        {14, " plain AHVzZXIAcGFzcw==\r\n", true, {{"base64", "AHVzZXIAcGFzcw=="}},
         kQELProxySMTPAUTH_PLAIN},
        {14, " PLAIN =\r\n", true, {{"base64", kUnset}}, kQELProxySMTPAUTH_PLAIN},
        {14, " LOGIN dXNlcg==\r\n", true, {{"base64", "dXNlcg=="}}, kQELProxySMTPAUTH_LOGIN},
        {14, " CRAM-MD5\r\n", true, {}, kQELProxySMTPAUTH_CRAMMD5},
        {14, " NTLM TlRMTVNTUAABAAAA\r\n", true, {{"base64", "TlRMTVNTUAABAAAA"}},
         kQELProxySMTPAUTH_NTLM},
        {14, " MSN\r\n", true, {}, kQELProxySMTPAUTH_MSN},
        {14, " GSSAPI\r\n", true, {}, kQELProxySMTPAUTH_Other},
        {14, " PLAINX\r\n", true, {}, kQELProxySMTPAUTH_Other},
        {14, " XOAUTH2 dXNlcj0=\r\n", true, {{"base64", "dXNlcj0="}}, kQELProxySMTPAUTH_Other},
        {14, " PLAIN AHVzZXI\r\n", false}, // not whole groups
        {14, " ABCDEFGHIJKLMNOPQRSTU\r\n", false},
        {14, "PLAIN\r\n", false},
    };
    for (const Case& c : cases)
        Check(c);
}

// A quoted pair is a backslash and a printable byte: NUL, CR and LF never
// reach a domain, a mailbox or a Received header.
TEST_F(SMTPPatterns, QuotedPairsHoldNoControlBytes)
{
    for (const char bad : {'\r', '\n', '\0'}) {
        const std::string pair = "\\"s + bad;
        SCOPED_TRACE(static_cast<int>(bad));
        Check({8, "<\"a" + pair + "b\"@example.com>\r\n", false});
        Check({7, "<\"a" + pair + "b\"@example.com>\r\n", false});
        Check({16, " [tag:a" + pair + "]\r\n", false});
        Check({11, " \"a" + pair + "\"\r\n", false});
    }
    Check({8, "<\"a\\\tb\"@example.com>\r\n", false});
    Check({16, " [tag:a\\~]\r\n", true, {{"domain", "[tag:a\\~]"}}});
}

// Line text: a CR followed by a CR is text, so CR CR LF ends one line, and a
// reply line never runs into the next.
TEST_F(SMTPPatterns, CRCRLFIsOneLine)
{
    Check({4, "250-a\r\r\n250 b\r\n", true, {{"more", "-"}}, 0, 8});
    Check({5, "250 a\r\r\n", true, {{"noMore", " "}}});
    Check({1, "220 a\r\r\n220 b\r\n", true, {}, 0, 8});
    Check({3, "250-\xFF\r\r\n", true, {{"more", "-"}}});
    Check({13, "250 a\rb\r\n", true, {{"cookie", "a\rb"}}});
}

// A reply line of 4 MiB matches with JIT at once, with and without lone CRs.
TEST_F(SMTPPatterns, LongReplyLinesMatchWithJIT)
{
    std::string seven(4 << 20, 'a');
    std::string loneCRs = seven;
    for (size_t i = 1000; i < loneCRs.size(); i += 4096)
        loneCRs[i] = '\r';
    loneCRs[7] = '\xE9';
    for (const std::string* text : {&seven, &loneCRs}) {
        for (u32 number : {kQELProxySMTPPattern_ReplyContinued, kQELProxySMTPPattern_ReplyLast}) {
            const std::string line =
                (number == kQELProxySMTPPattern_ReplyLast ? "250 " : "250-") + *text + "\r\n";
            const auto start = std::chrono::steady_clock::now();
            const Outcome outcome = MatchOnce(number, line, {});
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_GT(outcome.result, 0) << number;
            EXPECT_EQ(outcome.end, line.size());
            EXPECT_LT(took, std::chrono::milliseconds(500)) << number;
        }
    }
}

// MAIL lines of 20 KB, one of dotted atoms and one of many parameters, run
// out of PCRE2's default JIT stack; the mail layer's read matches them
// again without JIT.
TEST_F(SMTPPatterns, LongMailLinesMatchThroughTheRead)
{
    std::string dotted = "<a";
    while (dotted.size() < 20000)
        dotted += ".a";
    dotted += "@example.com>\r\n";
    std::string parameters = "<joe@example.com> P=1";
    while (parameters.size() < 20000)
        parameters += " P=1";
    parameters += "\r\n";
    const QELProxyPCRERegEx* mailArgument = QELProxySMTPPattern(kQELProxySMTPPattern_MAILArgument);
    struct Long {
        const std::string& line;
        std::string mailbox;
        std::string parameters;
    };
    const Long lines[] = {
        {dotted, dotted.substr(1, dotted.size() - 4), "<unset>"},
        {parameters, "joe@example.com", parameters.substr(18, parameters.size() - 20)},
    };
    for (const Long& l : lines) {
        EXPECT_EQ(MatchOnce(kQELProxySMTPPattern_MAILArgument, l.line, {}).result,
                  PCRE2_ERROR_JIT_STACKLIMIT); // what the read's retry is for
        host.ClientSends(l.line);
        QELProxyMailMatch mailbox{}, params{};
        ASSERT_EQ(QELProxyMailMatchPCREReadLine(mail, kClient, mailArgument, "m:mailbox",
                                                &mailbox, "m:parameters", &params, nullptr),
                  kQELError_NoErr);
        EXPECT_EQ(mail->clientData->cursor, l.line.size());
        EXPECT_EQ(mailtest::Text(mailbox), l.mailbox);
        EXPECT_EQ(mailtest::Text(params), l.parameters);
        QELProxyMailConsumeReadBuffer(mail, kClient);
    }
}

TEST_F(SMTPPatterns, AFailedCompilationFreesEveryPattern)
{
    smtptest::ReplacePatternText(kQELProxySMTPPattern_GatewayCookie, "^250 (?P<cookie>");
    EXPECT_EQ(QELProxySMTPInit(), kQELError_PatternCompile);
    for (u32 number = 1; number <= kQELProxySMTPPatternCount; ++number)
        EXPECT_EQ(QELProxySMTPPattern(number)->code, nullptr) << number;
    EXPECT_TRUE(Logged(kQELProxyLogLevel_Critical, "missing closing parenthesis"));
    EXPECT_EQ(QELProxySMTPCleanup(), kQELError_NoErr);
    EXPECT_EQ(QELProxySMTPCleanup(), kQELError_NoErr);

    smtptest::ReplacePatternText(0, nullptr);
    ASSERT_EQ(QELProxySMTPInit(), kQELError_NoErr);
    EXPECT_NE(QELProxySMTPPattern(kQELProxySMTPPattern_OVIDRest)->code, nullptr);
}

} // namespace
