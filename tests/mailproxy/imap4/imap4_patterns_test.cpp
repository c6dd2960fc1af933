// The classic IMAP4 grammar as the proxy reads it: what each pattern takes
// from the front of a piece of a line, which group decides a command, code,
// key or section (leftmost-longest, and the earlier alternative on a tie),
// bytes no pattern may take (NUL, controls, 8-bit), the same results under a
// UTF-8 locale and through the two matchers that run a spec, and a
// compilation that fails half-way.
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/imap4/imap4_context.h"
#include "mailproxy/imap4/imap4_patterns.h"
#include "mailproxy/imap4/imap4_reader.h"
#include "mailproxy/imap4/imap4_seams.h"
#include "mailproxy/imap4/imap4_transcripts.h"
#include "mailproxy/mail_fixture.h"
#include "mailproxy/read_helpers.h"

namespace {

using namespace std::string_literals;

constexpr u32 kNone = 0;            // a row without a "%Ni" item
constexpr u32 kNoGroup = UINT32_MAX; // no group from N took part

struct Row {
    u32 pattern;
    std::string input;
    bool matches;
    std::string match = {};           // the bytes group 0 covers
    u32 from = 0;                     // "%Ni": the first group from here ...
    u32 first = kNone;                // ... that took part
    std::map<u32, std::string> groups = {}; // group: its bytes ("" empty)
};

// The registers of one match with every group asked, over the whole input.
struct Result {
    QELError err = kQELError_NoErr;
    std::vector<QELRegMatch> pairs;
};

Result MatchAll(u32 number, const std::string& input)
{
    const QELRegEx* regex = QELProxyIMAP4Pattern(number);
    Result result;
    result.pairs.assign(regex->nsub + 1, QELRegMatch{-1, -1});
    result.pairs[0] = {0, static_cast<i64>(input.size())};
    result.err = QELRegExec(regex, input.data(), static_cast<u32>(result.pairs.size()),
                            result.pairs.data(), kQELReg_StartEnd);
    return result;
}

std::string Bytes(const std::string& input, const QELRegMatch& pair)
{
    if (pair.start < 0)
        return "<unset>";
    return input.substr(static_cast<size_t>(pair.start),
                        static_cast<size_t>(pair.end - pair.start));
}

u32 FirstFrom(const std::vector<QELRegMatch>& pairs, u32 from)
{
    for (u32 g = from; g < pairs.size(); ++g)
        if (pairs[g].start >= 0)
            return g;
    return kNoGroup;
}

const std::string kTagRefusals[] = {"+", "]", "*", "%", "(", ")", "{", " ", "\"", "\\",
                                    "\x01", "\t", "\x7f", "\x80", "\xff", "\0"s};

std::vector<Row> Rows()
{
    std::vector<Row> rows = {
        // The command word, without regard to case, needs only a prefix.
        {kQELProxyIMAP4Pattern_Cmd, "a1 fetch 1 flags", true, "a1 fetch", 3, kIMAP4Cmd_FETCH,
         {{kIMAP4CmdTagGroup, "a1"}}},
        {kQELProxyIMAP4Pattern_Cmd, "a1 IDLE", false},
        {kQELProxyIMAP4Pattern_Cmd, "a1 NOOPX", true, "a1 NOOP", 3, kIMAP4Cmd_NOOP},
        {kQELProxyIMAP4Pattern_Cmd, "A.b-1 SUBSCRIBE x", true, "A.b-1 SUBSCRIBE", 3,
         kIMAP4Cmd_SUBSCRIBE},
        {kQELProxyIMAP4Pattern_Cmd, "a1 unsubscribe x", true, "a1 unsubscribe", 3,
         kIMAP4Cmd_UNSUBSCRIBE},
        {kQELProxyIMAP4Pattern_Cmd, "a1 SEARCH ALL", true, "a1 SEARCH", 3, kIMAP4Cmd_SEARCH},
        {kQELProxyIMAP4Pattern_Cmd, "a1 SELECT x", true, "a1 SELECT", 3, kIMAP4Cmd_SELECT},
        {kQELProxyIMAP4Pattern_Cmd, "a1 uid fetch 1", true, "a1 uid", 3, kIMAP4Cmd_UID},
        {kQELProxyIMAP4Pattern_Cmd, "a1 AUTHENTICATE PLAIN", true, "a1 AUTHENTICATE", 3,
         kIMAP4Cmd_AUTHENTICATE},
        {kQELProxyIMAP4Pattern_Cmd, "QEL_0 OVID", true, "QEL_0 OVID", 3, kIMAP4Cmd_OVID},
        {kQELProxyIMAP4Pattern_Cmd, "a1 StartTLS", true, "a1 StartTLS", 3, kIMAP4Cmd_STARTTLS},
        {kQELProxyIMAP4Pattern_Cmd, "a1  NOOP", false},
        {kQELProxyIMAP4Pattern_CmdTag, "x9 IDLE", true, "x9", 1, 1, {{1, "x9"}}},
        // UID's sub-commands: the empty groups give the plain command codes.
        {kQELProxyIMAP4Pattern_UIDCmd, " COPY 1 x", true, " COPY", kIMAP4UIDCmdGroup,
         kIMAP4Cmd_COPY},
        {kQELProxyIMAP4Pattern_UIDCmd, " search ALL", true, " search", kIMAP4UIDCmdGroup,
         kIMAP4Cmd_SEARCH},
        {kQELProxyIMAP4Pattern_UIDCmd, " STORE 1", true, " STORE", kIMAP4UIDCmdGroup,
         kIMAP4Cmd_STORE, {{6, ""}, {12, ""}}},
        {kQELProxyIMAP4Pattern_UIDCmd, " FETCH 1", true, " FETCH", kIMAP4UIDCmdGroup,
         kIMAP4Cmd_FETCH},
        {kQELProxyIMAP4Pattern_UIDCmd, " EXPUNGE", false},
        // Untagged response kinds.
        {kQELProxyIMAP4Pattern_Response_Type, "OK hi", true, "OK ", 4, kIMAP4Response_OK},
        {kQELProxyIMAP4Pattern_Response_Type, "bye now", true, "bye ", 4, kIMAP4Response_BYE},
        {kQELProxyIMAP4Pattern_Response_Type, "OKAY", false},
        {kQELProxyIMAP4Pattern_Response_Type, "FLAGS (", true, "FLAGS", 4,
         kIMAP4Response_FLAGS},
        {kQELProxyIMAP4Pattern_Response_Type, "LSUB ()", true, "LSUB", 4, kIMAP4Response_LSUB},
        {kQELProxyIMAP4Pattern_Response_Type, "CAPABILITY IMAP4rev1", true, "CAPABILITY", 4,
         kIMAP4Response_CAPABILITY},
        {kQELProxyIMAP4Pattern_Response_Type, "0000000000012 EXISTS\r\n", true,
         "0000000000012 EXISTS\r\n", 4, kIMAP4Response_SizeCount,
         {{kIMAP4Response_SizeNumber, "0000000000012"}, {kIMAP4Response_SizeWord, "EXISTS"}}},
        {kQELProxyIMAP4Pattern_Response_Type, "0 recent\r\n", true, "0 recent\r\n", 4,
         kIMAP4Response_SizeCount},
        {kQELProxyIMAP4Pattern_Response_Type, "12345678901 EXISTS\r\n", false},
        {kQELProxyIMAP4Pattern_Response_Type, "3 EXPUNGE\r\n", true, "3 EXPUNGE\r\n", 4,
         kIMAP4Response_MessageData, {{kIMAP4Response_MessageNumber, "3"}}},
        {kQELProxyIMAP4Pattern_Response_Type, "007 FETCH (UID 4)", true, "007 FETCH (", 4,
         kIMAP4Response_MessageData,
         {{kIMAP4Response_MessageNumber, "007"}, {kIMAP4Response_MessageWord, "FETCH ("}}},
        {kQELProxyIMAP4Pattern_Response_Type, "0 EXPUNGE\r\n", false},
        {kQELProxyIMAP4Pattern_Response_Type, "00 FETCH (", false},
        // Response codes: the longest reading wins, the earlier on a tie.
        {kQELProxyIMAP4Pattern_Resp_Text_Code1, "[READ-ONLY] x", true, "[READ-ONLY", 2,
         kIMAP4Code_READONLY},
        {kQELProxyIMAP4Pattern_Resp_Text_Code1, "[read-write] x", true, "[read-write", 2,
         kIMAP4Code_READWRITE},
        {kQELProxyIMAP4Pattern_Resp_Text_Code1, "[UIDVALIDITY 42] x", true, "[UIDVALIDITY 42",
         2, kIMAP4Code_UIDVALIDITY, {{kIMAP4Code_UIDVALIDITYNumber, "42"}}},
        {kQELProxyIMAP4Pattern_Resp_Text_Code1, "[UIDVALIDITY 0] x", true, "[UIDVALIDITY 0", 2,
         kIMAP4Code_UIDVALIDITY},
        {kQELProxyIMAP4Pattern_Resp_Text_Code1, "[PERMANENTFLAGS (\\Seen \\*)] x", true,
         "[PERMANENTFLAGS (\\Seen \\*)", 2, kIMAP4Code_PERMANENTFLAGS},
        {kQELProxyIMAP4Pattern_Resp_Text_Code1, "[PERMANENTFLAGS ()] x", true,
         "[PERMANENTFLAGS ()", 2, kIMAP4Code_PERMANENTFLAGS},
        {kQELProxyIMAP4Pattern_Resp_Text_Code1, "[UIDNEXT 7] x", true, "[UIDNEXT 7", 2,
         kIMAP4Code_UIDNEXTOrUNSEEN},
        {kQELProxyIMAP4Pattern_Resp_Text_Code1, "[UNSEEN 0] x", true, "[UNSEEN 0", 2,
         kIMAP4Code_Other},
        {kQELProxyIMAP4Pattern_Resp_Text_Code1, "[ALERT] x", true, "[ALERT", 2, kIMAP4Code_ALERT},
        {kQELProxyIMAP4Pattern_Resp_Text_Code1, "[PARSE] x", true, "[PARSE", 2, kIMAP4Code_PARSE},
        {kQELProxyIMAP4Pattern_Resp_Text_Code1, "[TRYCREATE] x", true, "[TRYCREATE", 2,
         kIMAP4Code_TRYCREATE},
        {kQELProxyIMAP4Pattern_Resp_Text_Code1, "[CAPABILITY IMAP4rev1 LITERAL+] x", true,
         "[CAPABILITY IMAP4rev1 LITERAL+", 2, kIMAP4Code_Other},
        {kQELProxyIMAP4Pattern_Resp_Text_Code1, "[CAPABILITY] x", true, "[CAPABILITY", 2,
         kIMAP4Code_CAPABILITY},
        {kQELProxyIMAP4Pattern_Resp_Text_Code1, "[BADCHARSET (UTF-8)] x", true,
         "[BADCHARSET (UTF-8)", 2, kIMAP4Code_Other},
        {kQELProxyIMAP4Pattern_Resp_Text_Code1, "[BADCHARSET] x", true, "[BADCHARSET", 2,
         kIMAP4Code_BADCHARSET},
        {kQELProxyIMAP4Pattern_Resp_Text_Code1, "[XYZ 12] x", true, "[XYZ 12", 2,
         kIMAP4Code_Other},
        {kQELProxyIMAP4Pattern_Resp_Text_Code1, "[XYZ] x", true, "[XYZ", 2, kIMAP4Code_Other},
        {kQELProxyIMAP4Pattern_Resp_Text_Code1, "[XYZ a\xe4]", true, "[XYZ a", 2,
         kIMAP4Code_Other},
        {kQELProxyIMAP4Pattern_Resp_Text_Code1, "[] x", false},
        {kQELProxyIMAP4Pattern_Resp_Text_Code2, "] text", true, "] "},
        {kQELProxyIMAP4Pattern_Response_Status, "ok done", true, "ok ", kIMAP4StatusGroup,
         kIMAP4Reply_OK},
        {kQELProxyIMAP4Pattern_Response_Status, "BAD x", true, "BAD ", kIMAP4StatusGroup,
         kIMAP4Reply_BAD},
        {kQELProxyIMAP4Pattern_Response_Status, "OK\r\n", false},
        {kQELProxyIMAP4Pattern_Response_Status, "BYE x", false},
        {kQELProxyIMAP4Pattern_Response_Tag, "* OK", true, "* ", 1, 1, {{1, "*"}}},
        {kQELProxyIMAP4Pattern_Response_Tag, "+ go", true, "+ ", 1, 1, {{1, "+"}}},
        {kQELProxyIMAP4Pattern_Response_Tag, "QEL_0_00003 OK", true, "QEL_0_00003 ", 1, 1,
         {{1, "QEL_0_00003"}}},
        // Untagged data.
        {kQELProxyIMAP4Pattern_FLAGSResponse, " (\\Answered \\Seen $Junk)\r\n", true,
         " (\\Answered \\Seen $Junk)\r\n"},
        {kQELProxyIMAP4Pattern_FLAGSResponse, " (\\Answered\r\n", false},
        {kQELProxyIMAP4Pattern_LISTOrLSUBResponse, " (\\HasNoChildren) \"/\" INBOX\r\n", true,
         " (\\HasNoChildren) \"/\" INBOX"},
        {kQELProxyIMAP4Pattern_LISTOrLSUBResponse, " () NIL {5}\r\nabcde\r\n", true,
         " () NIL {5}\r\n", 0, kNone, {{kIMAP4LISTResponse_Literal, "{5}\r\n"}}},
        {kQELProxyIMAP4Pattern_SEARCHResponse, " 1 2 0030\r\n", true, " 1 2 0030\r\n", 0, kNone,
         {{kIMAP4SEARCHResponse_Numbers, " 1 2 0030"}}},
        {kQELProxyIMAP4Pattern_SEARCHResponse, "\r\n", true, "\r\n", 0, kNone,
         {{kIMAP4SEARCHResponse_Numbers, ""}}},
        {kQELProxyIMAP4Pattern_SEARCHResponse, " 1 0\r\n", false},
        {kQELProxyIMAP4Pattern_STATUSResponse2, " (MESSAGES 2 UIDVALIDITY 7)\r\n", true,
         " (MESSAGES 2 UIDVALIDITY 7)\r\n", 0, kNone,
         {{kIMAP4STATUSResponse_Attributes, "MESSAGES 2 UIDVALIDITY 7"}}},
        {kQELProxyIMAP4Pattern_UIDVALIDITYStatusAttribute, "MESSAGES 2 UIDVALIDITY 0042", true,
         "UIDVALIDITY 0042", 0, kNone, {{kIMAP4UIDVALIDITYAttribute_Value, "0042"}}},
        {kQELProxyIMAP4Pattern_CAPABILITY, " IMAP4rev1 STARTTLS AUTH=PLAIN\r\n", true,
         " IMAP4rev1 STARTTLS AUTH=PLAIN"},
        {kQELProxyIMAP4Pattern_CAPABILITY, " STARTTLS imap4REV1 LITERAL+\r\n", true,
         " STARTTLS imap4REV1 LITERAL+"},
        {kQELProxyIMAP4Pattern_CAPABILITY, " IMAP4 STARTTLS\r\n", false},
        {kQELProxyIMAP4Pattern_OVIDResponse, "OK cookie 1\r\n", true, "OK cookie 1\r\n", 0,
         kNone, {{kIMAP4OVIDResponse_Cookie, "cookie 1"}}},
        // Strings, texts and the bytes they refuse.
        {kQELProxyIMAP4Pattern_SpaceAString, " INBOX rest", true, " INBOX", 0, kNone,
         {{kIMAP4AString_Atom, "INBOX"}}},
        {kQELProxyIMAP4Pattern_SpaceAString, " \"a\\\"b\\\\\" x", true, " \"a\\\"b\\\\\"", 0,
         kNone, {{kIMAP4AString_Quoted, "\"a\\\"b\\\\\""}}},
        {kQELProxyIMAP4Pattern_SpaceAString, " {0012}\r\nabc", true, " {0012}\r\n", 0, kNone,
         {{kIMAP4AString_Literal, "{0012}\r\n"}}},
        {kQELProxyIMAP4Pattern_SpaceAString, " \"a\0b\""s, false},
        {kQELProxyIMAP4Pattern_SpaceAString, " \"Gr\xfc\xdf\"", true, " \"Gr\xfc\xdf\""},
        {kQELProxyIMAP4Pattern_SpaceAString, " Gr\xfc\xdf", true, " Gr"},
        {kQELProxyIMAP4Pattern_String, "\"a\0b\""s, true, ""},
        {kQELProxyIMAP4Pattern_String, "\"a\xff\x01\"", true, "\"a\xff\x01\""},
        {kQELProxyIMAP4Pattern_NString, "nil", true, "nil"},
        {kQELProxyIMAP4Pattern_Text, "Subject \x01 ok\0rest"s, true, "Subject \x01 ok"},
        {kQELProxyIMAP4Pattern_Text, "Ung\xc3\xbcltig", true, "Ung"},
        {kQELProxyIMAP4Pattern_Text, "\r\n", false},
        // Numbers: leading zeros; a non-zero number refuses "0" and "00".
        {kQELProxyIMAP4Pattern_SpaceNZNumber, " 0", false},
        {kQELProxyIMAP4Pattern_SpaceNZNumber, " 00", false},
        {kQELProxyIMAP4Pattern_SpaceNZNumber, " 0000000000004294967295", true,
         " 0000000000004294967295"},
        {kQELProxyIMAP4Pattern_SpaceNumber, " 00", true, " 00"},
        {kQELProxyIMAP4Pattern_SpaceSet, " 1:*,0003", true, " 1:*,0003"},
        {kQELProxyIMAP4Pattern_SpaceSet, " 0:3", false},
        // Search keys.
        {kQELProxyIMAP4Pattern_SearchKey, "ALL", true, "ALL", 2, kIMAP4Key_ALL},
        {kQELProxyIMAP4Pattern_SearchKey, "undraft", true, "undraft", 2, kIMAP4Key_UNDRAFT},
        {kQELProxyIMAP4Pattern_SearchKey, "UNSEEN", true, "UNSEEN", 2, kIMAP4Key_UNSEEN},
        {kQELProxyIMAP4Pattern_SearchKey, "SENTON 1-Feb-1994", true, "SENTON", 2,
         kIMAP4Key_SENTON},
        {kQELProxyIMAP4Pattern_SearchKey, "ON 1-Feb-1994", true, "ON", 2, kIMAP4Key_ON},
        {kQELProxyIMAP4Pattern_SearchKey, "OR", true, "OR", 2, kIMAP4Key_OR},
        {kQELProxyIMAP4Pattern_SearchKey, "SINCE", true, "SINCE", 2, kIMAP4Key_SINCE},
        {kQELProxyIMAP4Pattern_SearchKey, "BODYX", true, "BODY", 2, kIMAP4Key_BODY},
        {kQELProxyIMAP4Pattern_SearchKey, "(SEEN)", true, "(", 2, kIMAP4Key_OpenParen},
        {kQELProxyIMAP4Pattern_SearchKey, "1:3,*", true, "1:3,*", 2, kIMAP4Key_SequenceSet},
        {kQELProxyIMAP4Pattern_SearchKey, "007", true, "007", 2, kIMAP4Key_SequenceSet},
        {kQELProxyIMAP4Pattern_SearchKey, "0", false},
        {kQELProxyIMAP4Pattern_SearchKey, "00", false},
        {kQELProxyIMAP4Pattern_SpaceDate, " 1-Feb-1994", true, " 1-Feb-1994"},
        {kQELProxyIMAP4Pattern_SpaceDate, " \"01-FEB-1994\"", true, " \"01-FEB-1994\""},
        {kQELProxyIMAP4Pattern_SpaceDate, " 1-Foo-1994", false},
        {kQELProxyIMAP4Pattern_SpaceOrEndOfLine, "\r\n", true, "\r\n", 2,
         kIMAP4SpaceOrEnd_EndOfLine},
        {kQELProxyIMAP4Pattern_SpaceOrEndOfLine, " x", true, " ", 2, kIMAP4SpaceOrEnd_Blank},
        {kQELProxyIMAP4Pattern_ListNext, ")", true, ")", 2, kIMAP4ListNext_Close},
        {kQELProxyIMAP4Pattern_ListNext, "x", true, "", 2, kIMAP4ListNext_Blank},
        // FETCH requests: items and sections.
        {kQELProxyIMAP4Pattern_FETCHCmdAtt, "BODY[", true, "BODY[", 2, 14},
        {kQELProxyIMAP4Pattern_FETCHCmdAtt, "body.peek[]", true, "body.peek[", 2, 14},
        {kQELProxyIMAP4Pattern_FETCHCmdAtt, "BODYSTRUCTURE", true, "BODYSTRUCTURE", 2, 11},
        {kQELProxyIMAP4Pattern_FETCHCmdAtt, "BODY ", true, "BODY", 2, 11},
        {kQELProxyIMAP4Pattern_FETCHCmdAtt, "RFC822.SIZE", true, "RFC822.SIZE", 2, 5,
         {{9, "SIZE"}}},
        {kQELProxyIMAP4Pattern_FETCHCmdAtt, "UID", true, "UID", 2, 13},
        {kQELProxyIMAP4Pattern_FETCHCmd, " 1 ALL", true, " 1 ALL", 8, 8},
        {kQELProxyIMAP4Pattern_FETCHCmd, " 1 FLAGS", true, " 1 ", 8, 12},
        {kQELProxyIMAP4Pattern_FETCHCmd, " 1:*,3 fast", true, " 1:*,3 fast", 8, 10,
         {{1, "1:*,3"}}},
        {kQELProxyIMAP4Pattern_FETCHCmd, " 0 ALL", false},
        {kQELProxyIMAP4Pattern_SectionMsgText, "]", true, "", 9, kIMAP4Section_WholeMessage},
        {kQELProxyIMAP4Pattern_SectionMsgText, "HEADER]", true, "HEADER", 9,
         kIMAP4Section_HEADER},
        {kQELProxyIMAP4Pattern_SectionMsgText, "text]", true, "text", 9, kIMAP4Section_TEXT},
        {kQELProxyIMAP4Pattern_SectionMsgText, "HEADER.FIELDS.NOT (Subject)", true,
         "HEADER.FIELDS.NOT (Subject", 9, kIMAP4Section_HEADER,
         {{kIMAP4Section_FIELDSNOT, ".NOT"}, {kIMAP4Section_FieldAtom, "Subject"}}},
        {kQELProxyIMAP4Pattern_SectionPart, "1]", true, "1", 9, kIMAP4Section_PartOnly,
         {{kIMAP4SectionPartNumber, "1"}}},
        {kQELProxyIMAP4Pattern_SectionPart, "1.02.MIME]", true, "1.02.MIME", 9,
         kIMAP4Section_MIME, {{kIMAP4SectionPartNumber, "1.02"}}},
        {kQELProxyIMAP4Pattern_SectionPart, "2.TEXT]", true, "2.TEXT", 9, kIMAP4Section_TEXT},
        {kQELProxyIMAP4Pattern_SectionPart, "0]", false},
        {kQELProxyIMAP4Pattern_SectionEnd, "]<0.100>", true, "]<0.100>"},
        {kQELProxyIMAP4Pattern_SectionEnd, "]<0.0>", true, "]"},
        {kQELProxyIMAP4Pattern_SectionEndResponse, "]<12> x", true, "]<12>"},
        {kQELProxyIMAP4Pattern_BODYFetchResponse, "\"TEXT\" x", true, "\"TEXT\"", 2, 3},
        {kQELProxyIMAP4Pattern_BODYFetchResponse, "x", true, "", 2, 5},
        {kQELProxyIMAP4Pattern_SpaceDate_Time, " \" 1-Jul-2002 10:00:00 +0000\"", true,
         " \" 1-Jul-2002 10:00:00 +0000\""},
        {kQELProxyIMAP4Pattern_MailboxHost, "a@b@c", true, "a@b@c", 0, kNone,
         {{1, "a"}, {2, "b@c"}}},
        // Client arguments.
        {kQELProxyIMAP4Pattern_AUTHENTICATECmd, " PLAIN\r\n", true, " PLAIN\r\n", 2,
         kIMAP4AUTHENTICATE_PLAIN, {{kIMAP4AUTHENTICATE_EndOfLine, "\r\n"}}},
        {kQELProxyIMAP4Pattern_AUTHENTICATECmd, " plain dGVzdA==", true, " plain dGVzdA==", 2,
         kIMAP4AUTHENTICATE_PLAIN, {{kIMAP4AUTHENTICATE_Initial, "dGVzdA=="}}},
        {kQELProxyIMAP4Pattern_AUTHENTICATECmd, " MSN\r\n", true, " MSN\r\n", 2,
         kIMAP4AUTHENTICATE_NTLMOrMSN, {{kIMAP4AUTHENTICATE_MSN, "MSN"}}},
        {kQELProxyIMAP4Pattern_AUTHENTICATECmd, " LOGIN {8}\r\n", true, " LOGIN {8}\r\n", 2,
         kIMAP4AUTHENTICATE_LOGIN, {{kIMAP4AUTHENTICATE_Literal, "{8}\r\n"}}},
        {kQELProxyIMAP4Pattern_LISTOrLSUBCmd, " {3}\r\n", true, " {3}\r\n", 0, kNone,
         {{kIMAP4LISTCmd_Literal, "{3}\r\n"}}},
        {kQELProxyIMAP4Pattern_LISTOrLSUBCmd, " INBOX.%", true, " INBOX.%"},
        {kQELProxyIMAP4Pattern_STATUSCmd, " (MESSAGES uidvalidity)\r\n", true,
         " (MESSAGES uidvalidity)\r\n"},
        {kQELProxyIMAP4Pattern_SEARCHCmd, " CHARSET {5}\r\n", true, " CHARSET {5}\r\n", 0,
         kNone, {{kIMAP4SEARCHCmd_Literal, "{5}\r\n"}}},
        {kQELProxyIMAP4Pattern_SEARCHCmd, " ALL", true, ""},
        {kQELProxyIMAP4Pattern_APPENDCmd,
         " (\\Seen) \"17-Jul-1996 02:44:25 -0700\" {310}\r\n", true,
         " (\\Seen) \"17-Jul-1996 02:44:25 -0700\" {310}\r\n", 0, kNone,
         {{kIMAP4APPENDCmd_Literal, "{310}\r\n"}}},
        {kQELProxyIMAP4Pattern_APPENDCmd, " {0}\r\n", true, " {0}\r\n"},
        {kQELProxyIMAP4Pattern_STORECmd, " 1:2 +FLAGS.SILENT (\\Deleted)\r\n", true,
         " 1:2 +FLAGS.SILENT (\\Deleted)\r\n"},
        {kQELProxyIMAP4Pattern_COPYCmd, " 2 {4}\r\n", true, " 2 {4}\r\n", 0, kNone,
         {{kIMAP4COPYCmd_Literal, "{4}\r\n"}}},
        // Whole lines, literal headers only at the end.
        {kQELProxyIMAP4Pattern_IMAPLine, "* XYZ a\rb c\nd\r\n", true, "* XYZ a\rb c\nd\r\n", 0,
         kNone, {{kIMAP4Line_EndOfLine, "\r\n"}}},
        {kQELProxyIMAP4Pattern_IMAPLine, "* XYZ {12}\r\n", true, "* XYZ {12}\r\n", 0, kNone,
         {{kIMAP4Line_Literal, "{12}\r\n"}}},
        {kQELProxyIMAP4Pattern_IMAPLine, "* XYZ {12} more\r\n", false},
        {kQELProxyIMAP4Pattern_IMAPLine, "* XYZ {1x} \0\xff\r\n"s, true,
         "* XYZ {1x} \0\xff\r\n"s},
    };
    for (const std::string& refused : kTagRefusals) {
        rows.push_back({kQELProxyIMAP4Pattern_Cmd, "a" + refused + "1 NOOP", false});
        rows.push_back({kQELProxyIMAP4Pattern_CmdTag, refused + "1 x", false});
    }
    return rows;
}

class IMAP4Patterns : public MailLayerTest {
protected:
    void TearDown() override
    {
        imap4test::ReplacePatternText(0, nullptr);
        MailLayerTest::TearDown();
    }

    static void Check(const Row& row)
    {
        SCOPED_TRACE("pattern " + std::to_string(row.pattern) + " over \"" + row.input + "\"");
        const Result all = MatchAll(row.pattern, row.input);
        if (!row.matches) {
            EXPECT_EQ(all.err, kQELError_MatchNotFound);
            return;
        }
        ASSERT_EQ(all.err, kQELError_NoErr);
        if (row.pattern != kQELProxyIMAP4Pattern_UIDVALIDITYStatusAttribute) {
            EXPECT_EQ(all.pairs[0].start, 0);
        }
        EXPECT_EQ(Bytes(row.input, all.pairs[0]), row.match);
        if (row.from != 0) {
            EXPECT_EQ(FirstFrom(all.pairs, row.from), row.first);
        }
        for (const auto& [group, bytes] : row.groups) {
            ASSERT_LT(group, all.pairs.size());
            EXPECT_EQ(Bytes(row.input, all.pairs[group]), bytes) << "group " << group;
        }
    }
};

TEST_F(IMAP4Patterns, TextsCompileWithTheirLengthsAndCaseRules)
{
    constexpr u32 kLengths[kQELProxyIMAP4PatternCount] = {
        32, 173, 465, 4,  23,  225, 173, 34, 175, 245, 40, 29, 50,  264, 24, 65,  243, 76,
        120, 89, 376, 444, 101, 117, 427, 148, 77, 33, 59, 58, 78, 62, 61,  11, 180, 3,
        4,  3,  14,  191, 137, 87, 56, 29, 12, 23, 27, 2,  11, 221, 22,  71, 13, 108};
    u32 insensitive = 0;
    for (u32 number = 1; number <= kQELProxyIMAP4PatternCount; ++number) {
        SCOPED_TRACE(number);
        EXPECT_EQ(QELProxyIMAP4PatternLength(number), kLengths[number - 1]);
        const u32 flags = QELProxyIMAP4PatternFlags(number);
        EXPECT_TRUE(flags == 33 || flags == 35) << flags;
        insensitive += flags == 35 ? 1 : 0;
        EXPECT_NE(QELProxyIMAP4Pattern(number)->engine, nullptr);
    }
    EXPECT_EQ(insensitive, 29u);
    EXPECT_EQ(QELProxyIMAP4Pattern(0), nullptr);
    EXPECT_EQ(QELProxyIMAP4Pattern(kQELProxyIMAP4PatternCount + 1), nullptr);
}

TEST_F(IMAP4Patterns, TableOfPieces)
{
    for (const Row& row : Rows())
        Check(row);
}

TEST_F(IMAP4Patterns, SameResultsUnderAUTF8Locale)
{
    const std::string before = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    for (const Row& row : Rows())
        Check(row);
    std::setlocale(LC_ALL, before.c_str());
}

// The two matchers that run a spec ask the engine only for the registers the
// spec reads; what they hand out must equal the reading with every register.
TEST_F(IMAP4Patterns, SpecMatchersReadWhatEveryRegisterReads)
{
    for (const Row& row : Rows()) {
        if (!row.matches)
            continue;
        SCOPED_TRACE("pattern " + std::to_string(row.pattern) + " over \"" + row.input + "\"");
        const Result all = MatchAll(row.pattern, row.input);
        ASSERT_EQ(all.err, kQELError_NoErr);
        std::vector<std::pair<std::string, u32>> items = {{"%0m", 0}};
        if (row.from != 0)
            items.push_back({"%" + std::to_string(row.from) + "i", row.from});
        for (const auto& [group, bytes] : row.groups)
            items.push_back({"%" + std::to_string(group) + "m", group});
        for (const auto& [spec, group] : items) {
            SCOPED_TRACE(spec);
            const auto* bytes = reinterpret_cast<const u8*>(row.input.data());
            QELProxyMailMatch out{};
            ASSERT_EQ(QELProxyRegMatchBuffer(nullptr, bytes, static_cast<u32>(row.input.size()), 0,
                                             QELProxyIMAP4Pattern(row.pattern), 0, spec.c_str(),
                                             &out),
                      kQELError_NoErr);
            const u32 expected = spec.back() == 'i' ? FirstFrom(all.pairs, group) : group;
            if (expected == kNoGroup || all.pairs[expected].start < 0) {
                EXPECT_LT(out.start, 0);
                continue;
            }
            EXPECT_EQ(out.start, all.pairs[expected].start);
            EXPECT_EQ(out.end, all.pairs[expected].end);
            EXPECT_EQ(out.group, expected);
        }
    }
}

// Through the line reader the piece is read from a client window up to the
// first CR LF; rows whose input holds none get one.
TEST_F(IMAP4Patterns, LineReaderReadsWhatEveryRegisterReads)
{
    for (const Row& row : Rows()) {
        std::string line = row.input;
        const size_t end = line.find("\r\n");
        if (end == std::string::npos)
            line += "\r\n";
        else
            line.resize(end + 2);
        const Result all = MatchAll(row.pattern, line);
        if (all.err != kQELError_NoErr || (row.from == 0 && row.groups.empty()))
            continue;
        SCOPED_TRACE("pattern " + std::to_string(row.pattern) + " over \"" + line + "\"");
        const u32 last = row.groups.empty() ? 0 : row.groups.rbegin()->first;
        qeltest::TestHost peer;
        peer.ClientSends(line);
        qeltest::HostedContext proxy(peer, kQELProxyService_MsgWorkOnly);
        QELProxyMailContext* mail = Mail(proxy.get());
        QELProxyMailMatch first{};
        QELProxyMailMatch group{};
        const std::string spec = "%" + std::to_string(row.from) + "i%" + std::to_string(last) + "m";
        ASSERT_EQ(QELProxyMailMatchReadLine(mail, kQELProxyDirection_FromClient,
                                            QELProxyIMAP4Pattern(row.pattern), 0, spec.c_str(),
                                            &first, &group),
                  kQELError_NoErr);
        const u32 expected = FirstFrom(all.pairs, row.from);
        EXPECT_EQ(first.start >= 0 ? first.group : kNoGroup, expected);
        EXPECT_EQ(group.start, all.pairs[last].start);
        EXPECT_EQ(group.end, all.pairs[last].end);
    }
}

// Reads every transcript to its tagged completion on a context of its own.
void ReadTranscripts(const std::vector<imap4test::Transcript>& transcripts)
{
    for (const imap4test::Transcript& transcript : transcripts) {
        qeltest::TestHost peer;
        peer.ServerSends(transcript.server);
        qeltest::HostedContext classic(peer, kQELProxyService_IMAP4);
        ASSERT_EQ(classic.created(), kQELError_NoErr);
        auto* imap = reinterpret_cast<QELProxyIMAP4Context*>(classic.get());
        u8 type = kIMAP4Reply_Continuation;
        for (int reads = 0; type == kIMAP4Reply_Continuation && reads < 16 &&
                            imap->mail.state != kQELProxyMailStateClosing;
             ++reads)
            EXPECT_EQ(QELProxyIMAP4ReadUntilTaggedReply(imap, transcript.tag.data(),
                                                        static_cast<u32>(transcript.tag.size()),
                                                        1, 0, &type, nullptr),
                      kQELError_NoErr)
                << transcript.name;
    }
}

// The compiled patterns are shared: eight threads match the whole table and
// read the recorded transcripts at once while a ninth makes and frees
// classic contexts.
TEST_F(IMAP4Patterns, SharedByConcurrentMatches)
{
    gGlobalLogLevel = kQELProxyLogLevel_Standard; // no captured traffic across threads
    ASSERT_EQ(QELProxyLibSetEsotericOptions("new-imap=0"), kQELError_NoErr);
    const std::vector<Row> rows = Rows();
    const std::vector<imap4test::Transcript> transcripts = imap4test::Transcripts();
    std::atomic<bool> matching{true};
    std::thread contexts([&] {
        while (matching) {
            qeltest::TestHost peer;
            qeltest::HostedContext classic(peer, kQELProxyService_IMAP4);
            EXPECT_EQ(classic.created(), kQELError_NoErr);
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round)
                for (const Row& row : rows)
                    Check(row);
            ReadTranscripts(transcripts);
        });
    for (std::thread& thread : threads)
        thread.join();
    matching = false;
    contexts.join();
}

TEST_F(IMAP4Patterns, FailedCompilationFreesWhatCameBefore)
{
    QELRegEx broken{};
    const char* bad = "(unclosed";
    broken.endp = bad + 9;
    EXPECT_NE(QELRegComp(&broken, bad, kQELReg_Extended | kQELReg_PEnd), kQELError_NoErr);
    QELRegFree(&broken);
    QELRegFree(&broken);

    for (const u32 k : {1u, 2u, 27u, kQELProxyIMAP4PatternCount}) {
        SCOPED_TRACE(k);
        imap4test::ReplacePatternText(k, "(unclosed");
        const QELError err = QELProxyIMAP4Init();
        EXPECT_LE(err, -12539);
        EXPECT_GE(err, -12550);
        for (u32 number = 1; number <= kQELProxyIMAP4PatternCount; ++number)
            EXPECT_EQ(QELProxyIMAP4Pattern(number)->engine, nullptr) << number;
        imap4test::ReplacePatternText(0, nullptr);
        ASSERT_EQ(QELProxyIMAP4Init(), kQELError_NoErr);
        EXPECT_NE(QELProxyIMAP4Pattern(k)->engine, nullptr);
    }
    EXPECT_EQ(QELProxyIMAP4Cleanup(), kQELError_NoErr);
    EXPECT_EQ(QELProxyIMAP4Cleanup(), kQELError_NoErr);
    EXPECT_EQ(QELProxyIMAP4Pattern(1)->engine, nullptr);
    ASSERT_EQ(QELProxyIMAP4Init(), kQELError_NoErr);
}

} // namespace
