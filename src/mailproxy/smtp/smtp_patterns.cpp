// The texts of the SMTP patterns and their compilation. The address
// fragments carry RFC 5321's grammar of mailboxes, address literals and
// parameters, so a malformed command is refused before it reaches the
// server. In the texts CR and LF are the bytes themselves; every other
// escape (\x01, \., \[) is PCRE2's own, so no NUL byte stands in a pattern.
#include "mailproxy/smtp/smtp_patterns.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/entry_guard.h"
#include "mailproxy/common/mail_pcre_table.h"
#include "mailproxy/smtp/smtp_test_seams.h"

// Line text: 7-bit text without CR and LF, or any bytes in which a CR is
// never followed by LF. The second form takes a CR only with a look at the
// byte after it, so CR CR LF ends the line after the first CR; it is
// possessive so that a long line needs no JIT stack.
#define SMTP_TEXT "[\\x01-\\x09\\x0B\\x0C\\x0E-\\x7F]*|(?:[^\r]++|\r(?!\n))*+"

#define SMTP_LABEL "[[:alpha:][:digit:]]([[:alpha:][:digit:]_-]*[[:alpha:][:digit:]])?"
// RFC 5321's Domain: one label or more, so "root@localhost" is a mailbox.
#define SMTP_DOMAIN "(" SMTP_LABEL ")(\\.(" SMTP_LABEL "))*"
#define SMTP_IPV4 "[[:digit:]]{1,3}(\\.[[:digit:]]{1,3}){3}"
// An IPv6 literal: full, compressed, and both with an IPv4 tail.
#define SMTP_HEX "[[:xdigit:]]{1,4}"
#define SMTP_IPV6                                                                     \
    "IPv6:((" SMTP_HEX "(:" SMTP_HEX "){7})"                                          \
    "|((" SMTP_HEX "(:" SMTP_HEX "){0,5})?::(" SMTP_HEX "(:" SMTP_HEX "){0,5})?)"     \
    "|(" SMTP_HEX "(:" SMTP_HEX "){5}:(" SMTP_IPV4 "))"                               \
    "|((" SMTP_HEX "(:" SMTP_HEX "){0,3})?::(" SMTP_HEX "(:" SMTP_HEX "){0,3}:)?(" SMTP_IPV4 \
    ")))"
// A quoted pair is a backslash and one printable byte (RFC 5321's
// quoted-pairSMTP), so no NUL, CR or LF reaches a domain or a mailbox.
#define SMTP_QUOTED_PAIR "\\\\[\\x20-\\x7E]"
#define SMTP_GENERAL_LITERAL                        \
    "[[:alpha:][:digit:]-]*[[:alpha:][:digit:]]:" \
    "([\\x01-\\x08\\x0B\\x0C\\x0E-\\x1F\\x21-\\x5A\\x5E-\\x7F]|" SMTP_QUOTED_PAIR ")+"
#define SMTP_ADDRESS_LITERAL \
    "\\[((" SMTP_IPV4 ")|(" SMTP_IPV6 ")|(" SMTP_GENERAL_LITERAL "))\\]"
#define SMTP_HOST "(" SMTP_DOMAIN ")|(" SMTP_ADDRESS_LITERAL ")"
#define SMTP_ATOM "[[:alpha:][:digit:]!#$%&'*+/=?^_`{|}~-]+"
#define SMTP_QUOTED_STRING \
    "\"([\\x01-\\x08\\x0B\\x0C\\x0E-\\x1F\\x21\\x23-\\x5B\\x5D-\\x7F]|" SMTP_QUOTED_PAIR ")*\""
#define SMTP_MAILBOX \
    "((" SMTP_ATOM ")(\\.(" SMTP_ATOM "))*|(" SMTP_QUOTED_STRING "))@(" SMTP_HOST ")"
#define SMTP_SOURCE_ROUTE "@(" SMTP_HOST ")(,@(" SMTP_HOST "))*:"
// The keyword's class escapes its hyphen: PCRE2 reads "[[:digit:]-_]" as a
// range from a class.
#define SMTP_PARAMETER "[[:alpha:][:digit:]][[:alpha:][:digit:]\\-_]*(=[\\x21-\\x3C\\x3E-\\x7F]+)?"
#define SMTP_PARAMETERS "(" SMTP_PARAMETER ")( (" SMTP_PARAMETER "))*"
#define SMTP_BASE64                                                              \
    "(((([[:alpha:][:digit:]+/]{2}==)|([[:alpha:][:digit:]+/]{3}=))|(([[:alpha:]" \
    "[:digit:]+/]{4})+((([[:alpha:][:digit:]+/]{2}==)|([[:alpha:][:digit:]+/]{3}=)))?)))"
#define SMTP_END_OF_LINE "^\r\n"

namespace {

using Pattern = QELProxyMailPCRETableEntry;

constexpr u32 kNamed = PCRE2_CASELESS | PCRE2_NO_AUTO_CAPTURE;
constexpr u32 kNumbered = PCRE2_CASELESS;

// By number, from 1.
const Pattern kPatterns[kQELProxySMTPPatternCount] = {
    {"^220(" SMTP_TEXT ")\r\n", kNamed},
    // A parameter word runs possessively to the next blank: '=' is both a
    // separator and a word byte, and trying every split of "=a=a=a..." on a
    // line that fails anyway ran into PCRE2's match limit.
    {"^250((?P<more>[ -])(((?P<keyword>([[:alpha:][:digit:]][[:alpha:][:digit:]\\-_]*))"
     "(?P<params>([ =](([\\x21-\\x7F][\\x21-\\x7F]*+))?)*)))?)?\r\n",
     kNamed},
    {"^250((?P<more>[ -])(" SMTP_TEXT "))?\r\n", kNamed},
    {"^(([[:digit:]]{3})(?P<more>-)(" SMTP_TEXT ")\r\n)", kNamed},
    {"^(([[:digit:]]{3})((?P<noMore> )(" SMTP_TEXT "))?\r\n)", kNamed},
    // Every alternative anchored: a keyword later in the line is no command.
    {"^(?:(RCPT TO:)|(MAIL FROM:)|(DATA)|(RSET)|(NOOP)|(QUIT)|(AUTH)|(STARTTLS)|(EHLO)|(HELO)"
     "|(OVID))",
     kNumbered},
    {"^ ?(<(?P<postmaster>Postmaster@(" SMTP_HOST "))>|<Postmaster>|<(" SMTP_SOURCE_ROUTE
     ")?(?P<mailbox>" SMTP_MAILBOX ")>)( (?P<parameters>" SMTP_PARAMETERS "))?\r\n",
     kNamed},
    {"^ ?(<>|<(" SMTP_SOURCE_ROUTE ")?(?P<mailbox>" SMTP_MAILBOX ")>)( (?P<parameters>"
     SMTP_PARAMETERS "))?\r\n",
     kNamed},
    {SMTP_END_OF_LINE, kNamed},
    {SMTP_END_OF_LINE, kNamed},
    {"^( (" SMTP_ATOM "|" SMTP_QUOTED_STRING ")?)?\r\n", kNamed},
    {SMTP_END_OF_LINE, kNamed},
    {"^250 (?P<cookie>" SMTP_TEXT ")\r\n", kNamed},
    {"^ ((PLAIN)|(LOGIN)|(CRAM-MD5)|(NTLM)|(MSN)|([[:alpha:][:digit:]_-]{1,20}))"
     "( ((?P<base64>" SMTP_BASE64 ")|(=)))?\r\n",
     kNumbered},
    {SMTP_END_OF_LINE, kNamed},
    {"^ (?P<domain>(" SMTP_HOST ")|(" SMTP_LABEL "))\r\n", kNamed},
    {"^ (?P<domain>(" SMTP_HOST ")|(" SMTP_LABEL "))\r\n", kNamed},
    {SMTP_END_OF_LINE, kNamed},
};

QELProxyPCRERegEx sRecords[kQELProxySMTPPatternCount];

QELError sCleanup()
{
    QELProxyMailFreePCRETable(sRecords, kQELProxySMTPPatternCount);
    return kQELError_NoErr;
}

QELError sInit()
{
    return QELProxyMailCompilePCRETable(kPatterns, sRecords, kQELProxySMTPPatternCount,
                                        QELProxySMTPTestPatternText);
}

} // namespace

const QELProxyPCRERegEx* QELProxySMTPPattern(u32 number)
{
    if (number < 1 || number > kQELProxySMTPPatternCount)
        return nullptr;
    return &sRecords[number - 1];
}

QELError QELProxySMTPInit()
{
    return qel::Guarded(kQELError_OutOfMemory, [] { return sInit(); });
}

QELError QELProxySMTPCleanup()
{
    return qel::Guarded(kQELError_OutOfMemory, [] { return sCleanup(); });
}
