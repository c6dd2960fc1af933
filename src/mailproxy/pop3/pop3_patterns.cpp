// The texts of the POP3 patterns and their compilation. In the texts CR and
// LF are the bytes themselves; every other escape (\x31, \+) is PCRE2's own.
#include "mailproxy/pop3/pop3_patterns.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/entry_guard.h"
#include "mailproxy/common/mail_pcre_table.h"
#include "mailproxy/pop3/pop3_test_seams.h"

// Any bytes in which a CR is never followed by LF. A CR is taken only with a
// look at the byte after it, so CR CR LF ends the line after the first CR;
// possessive, so a long line needs no backtracking and no JIT stack.
#define POP3_ANY_TEXT "(?:[^\r]++|\r(?!\n))*+"
// Reply text: 7-bit text without CR and LF, or any bytes as above.
#define POP3_TEXT "[\\x01-\\x09\\x0B\\x0C\\x0E-\\x7F]*|" POP3_ANY_TEXT
#define POP3_MESSAGE_NUMBER "[\\x31-\\x39][[:digit:]]*"
#define POP3_OPTIONAL_NUMBER "^( (?P<msgNumber>" POP3_MESSAGE_NUMBER "))?\r\n"
#define POP3_END_OF_LINE "^\r\n"
#define POP3_BASE64                                                              \
    "(((([[:alpha:][:digit:]+/]{2}==)|([[:alpha:][:digit:]+/]{3}=)))|(([[:alpha:]" \
    "[:digit:]+/]{4})+((([[:alpha:][:digit:]+/]{2}==)|([[:alpha:][:digit:]+/]{3}=)))?))"

namespace {

constexpr u32 kCaseless = PCRE2_CASELESS;
constexpr u32 kNamed = PCRE2_NO_AUTO_CAPTURE;
constexpr u32 kCaselessNamed = PCRE2_CASELESS | PCRE2_NO_AUTO_CAPTURE;

// By number, from 1.
const QELProxyMailPCRETableEntry kPatterns[kQELProxyPOP3PatternCount] = {
    {"^((\\+(OK)?)|(-ERR))( (" POP3_TEXT "))?\r\n", kCaselessNamed},
    // Every alternative anchored: a keyword later in the line is no command.
    {"^(?:(RETR)|(DELE)|(TOP)|(UIDL)|(STAT)|(LIST)|(USER)|(PASS)|(QUIT)|(APOP)|(CAPA)|(AUTH)"
     "|(STLS)|(NOOP)|(RSET)|(OVID))",
     kCaseless},
    {"^ (?P<msgNumber>" POP3_MESSAGE_NUMBER ")\r\n", kNamed},
    {"^ (?P<msgNumber>" POP3_MESSAGE_NUMBER ")\r\n", kNamed},
    {"^ (?P<msgNumber>" POP3_MESSAGE_NUMBER ") (?P<lineCount>[[:digit:]]+)\r\n", kNamed},
    {POP3_OPTIONAL_NUMBER, kNamed},
    {POP3_END_OF_LINE, kNamed},
    {POP3_OPTIONAL_NUMBER, kNamed},
    {POP3_END_OF_LINE, kNamed},
    {POP3_END_OF_LINE, kNamed},
    {POP3_END_OF_LINE, kNamed},
    {"^ (?P<name>[\\x20-\\x7E]+)\r\n", kNamed},
    {"^PASS (?P<password>" POP3_ANY_TEXT ")\r\n", kCaselessNamed},
    {"^ (?P<user>[\\x21-\\x7E]+) (?P<digest>[\\x21-\\x7E]+)\r\n", kNamed},
    {POP3_END_OF_LINE, kNamed},
    {"^((?P<authList> ?)|( ((PLAIN)|(LOGIN)|(CRAM-MD5)|(NTLM)|(MSN)|([[:alpha:][:digit:]_-]{1,80}))"
     "( ((?P<b64>" POP3_BASE64 ")|(=)))?))\r\n",
     kCaseless},
    {POP3_END_OF_LINE, kNamed},
    {POP3_END_OF_LINE, kNamed},
    {"^((?P<endOfData>\\.)|(SASL(?P<sasls>( ([\\x21-\\x7E]+)?)*))|((((TOP)|(USER)|(RESP-CODES)"
     "|(UIDL)|(LOGIN-DELAY)|(EXPIRE))|(?P<skip>[\\x21-\\x2D\\x2F-\\x7F]+))( +[\\x21-\\x7E]+)*))"
     "\r\n",
     kCaselessNamed},
    {"^((?P<endOfData>\\.)|(?P<sasl>(PLAIN)|(LOGIN)|(CRAM-MD5)|(NTLM)|(MSN))"
     "|([[:alpha:][:digit:]_-]{1,80}))\r\n",
     kCaselessNamed},
    {"^\\+OK (?P<cookie>(" POP3_TEXT "))\r\n", kCaselessNamed},
    {"^(((?P<msgNumber>" POP3_MESSAGE_NUMBER ") +(?P<uid>[\\x21-\\x7E]{1,180})\r\n)"
     "|(?P<endOfData>\\.\r\n))",
     kCaselessNamed},
    // A size of 0 is an empty message, which a maildrop may hold.
    {"^(((?P<msgNumber>" POP3_MESSAGE_NUMBER ") (?P<msgSize>[[:digit:]]+)\r\n)"
     "|(?P<endOfData>\\.\r\n))",
     kCaselessNamed},
    {"^\\+OK (?P<msgCount>[[:digit:]]+) ([[:digit:]]+).*\r\n", kCaselessNamed},
};

QELProxyPCRERegEx sRecords[kQELProxyPOP3PatternCount];

QELError sCleanupPatterns()
{
    QELProxyMailFreePCRETable(sRecords, kQELProxyPOP3PatternCount);
    return kQELError_NoErr;
}

QELError sInit()
{
    return QELProxyMailCompilePCRETable(kPatterns, sRecords, kQELProxyPOP3PatternCount,
                                        QELProxyPOP3TestPatternText);
}

} // namespace

const QELProxyPCRERegEx* QELProxyPOP3Pattern(u32 number)
{
    if (number < 1 || number > kQELProxyPOP3PatternCount)
        return nullptr;
    return &sRecords[number - 1];
}

QELError QELProxyPOP3Init()
{
    return qel::Guarded(kQELError_OutOfMemory, [] { return sInit(); });
}

QELError QELProxyPOP3Cleanup()
{
    return qel::Guarded(kQELError_OutOfMemory, [] { return sCleanupPatterns(); });
}
