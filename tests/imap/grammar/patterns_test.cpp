// The IMAP grammar's texts and what the engine makes of them: each text's
// length and group count (a transcription slip changes one or the other),
// and one row per alternative of every group a reader takes, run as written,
// in the other letter cases and again under a UTF-8 process locale.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <string_view>

#include "imap/grammar/imap_kinds.h"
#include "imap/grammar/imap_patterns.h"
#include "pattern_rows.h"

using namespace std::string_view_literals;

namespace {

struct Shape {
    const char* name;
    size_t length;
    u32 groups;
    bool caseless;
};

// In compile order.
constexpr Shape kShapes[] = {
    {"Response_Tag", 32, 1, false},        {"Response_Type", 173, 19, true},
    {"Resp_Text_Code1", 465, 39, true},    {"Response_Status", 23, 6, true},
    {"FLAGSResponse", 225, 18, true},      {"LISTOrLSUBResponse", 173, 13, true},
    {"SEARCHResponse", 34, 3, false},      {"STATUSResponse2", 175, 20, true},
    {"FLAGSFetchResponse", 245, 20, true}, {"BODYFetchResponse", 40, 5, true},
    {"BODYExtension", 29, 3, false},       {"OVIDResponse", 50, 3, true},
    {"Cmd", 271, 29, true},                {"CmdTag", 24, 1, true},
    {"UIDCmd", 65, 20, true},              {"AUTHENTICATECmd", 243, 23, true},
    {"LISTOrLSUBCmd", 76, 5, false},       {"STATUSCmd", 120, 13, true},
    {"SEARCHCmd", 89, 6, true},            {"SearchKey", 376, 43, true},
    {"APPENDCmd", 444, 36, true},          {"FETCHCmd", 101, 12, true},
    {"FETCHCmdAtt", 117, 15, true},        {"STORECmd", 427, 35, true},
    {"COPYCmd", 148, 11, false},           {"CAPABILITY", 77, 5, true},
    {"SpaceString", 59, 5, false},         {"String", 58, 5, false},
    {"SpaceAString", 78, 5, false},        {"AString", 77, 5, true},
    {"SpaceNString", 62, 5, true},         {"NString", 61, 5, true},
    {"Text", 11, 0, false},                {"SpaceDate_Time", 180, 13, true},
    {"CloseParen", 3, 0, false},           {"SpaceOpenParen", 4, 0, false},
    {"OpenParen", 3, 0, false},            {"SpaceOpenParenOrNIL", 14, 3, true},
    {"SectionPart", 191, 19, true},        {"SectionMsgText", 137, 20, true},
    {"SectionHeaderField", 87, 8, false},  {"SectionEnd", 56, 3, false},
    {"SectionEndResponse", 29, 2, false},  {"ListNext", 12, 3, false},
    {"SpaceNumber", 23, 1, false},         {"SpaceNZNumber", 27, 1, false},
    {"Space", 2, 0, false},                {"SpaceOrEndOfLine", 11, 3, false},
    {"SpaceDate", 221, 29, true},          {"SpaceAtom", 22, 0, false},
    {"SpaceSet", 71, 6, false},            {"MailboxHost", 13, 2, false},
    {"IMAPLine", 108, 10, false},
};

constexpr int kNoMatch = -1;

// The pattern matched over `input`: the first group from `from` that took
// part is `first` (0: none; kNoMatch: no match at all), and group `group`
// covers `text` ("<unset>": it took no part).
struct Row {
    const char* pattern;
    std::string_view input;
    u32 from;
    int first;
    u32 group;
    std::string_view text;
};

const Row kRows[] = {
    // The tag of a server line; a blank after it is consumed.
    {"Response_Tag", "* OK hi\r\n", 1, 1, 0, "* "},
    {"Response_Tag", "+ go on\r\n", 1, 1, 1, "+"},
    {"Response_Tag", "a1 OK done\r\n", 1, 1, 1, "a1"},
    {"Response_Tag", "A\\1 OK\r\n", 1, 1, 0, "A"},
    {"Response_Tag", "a]1 OK\r\n", 1, 1, 1, "a"},
    {"Response_Tag", "\x80" "a OK\r\n", 1, kNoMatch, 0, ""},
    {"Response_Tag", "\x7F" "a OK\r\n", 1, kNoMatch, 0, ""},
    // The kind of an untagged line.
    {"Response_Type", "OK [ALERT] hi\r\n", 4, 4, 0, "OK "},
    {"Response_Type", "NO nope\r\n", 4, 5, 0, "NO "},
    {"Response_Type", "BAD what\r\n", 4, 6, 0, "BAD "},
    {"Response_Type", "BYE later\r\n", 4, 7, 0, "BYE "},
    {"Response_Type", "FLAGS (\\Seen)\r\n", 4, 8, 0, "FLAGS"},
    {"Response_Type", "LIST () \"/\" INBOX\r\n", 4, 9, 0, "LIST"},
    {"Response_Type", "LISTX\r\n", 4, 9, 0, "LIST"},
    {"Response_Type", "LSUB () \"/\" INBOX\r\n", 4, 10, 0, "LSUB"},
    {"Response_Type", "SEARCH 1 2\r\n", 4, 11, 0, "SEARCH"},
    {"Response_Type", "STATUS INBOX (MESSAGES 1)\r\n", 4, 12, 0, "STATUS"},
    {"Response_Type", "CAPABILITY IMAP4rev1\r\n", 4, 13, 0, "CAPABILITY"},
    {"Response_Type", "3 EXISTS\r\n", 4, 14, 15, "3"},
    {"Response_Type", "3 EXISTS\r\n", 16, 16, 16, "EXISTS"},
    {"Response_Type", "0 RECENT\r\n", 4, 14, 16, "RECENT"},
    {"Response_Type", "00000000003 EXISTS\r\n", 4, 14, 15, "00000000003"},
    {"Response_Type", "12345678901 EXISTS\r\n", 4, kNoMatch, 0, ""},
    {"Response_Type", "3 EXISTS", 4, kNoMatch, 0, ""},
    {"Response_Type", "5 EXPUNGE\r\n", 4, 17, 18, "5"},
    {"Response_Type", "5 EXPUNGE\r\n", 19, 19, 19, "EXPUNGE\r\n"},
    {"Response_Type", "7 FETCH (UID 9)\r\n", 4, 17, 19, "FETCH ("},
    {"Response_Type", "0 EXPUNGE\r\n", 4, kNoMatch, 0, ""},
    {"Response_Type", "0 FETCH (UID 9)\r\n", 4, kNoMatch, 0, ""},
    {"Response_Type", "OKAY\r\n", 4, kNoMatch, 0, ""},
    {"Response_Type", "7 FOO\r\n", 4, kNoMatch, 0, ""},
    // The status of a tagged reply.
    {"Response_Status", "OK done\r\n", 4, 4, 0, "OK "},
    {"Response_Status", "NO nope\r\n", 4, 5, 0, "NO "},
    {"Response_Status", "BAD what\r\n", 4, 6, 0, "BAD "},
    {"Response_Status", "BYE later\r\n", 4, kNoMatch, 0, ""},
    {"Response_Status", "OK\r\n", 4, kNoMatch, 0, ""},
    // Response codes: a tie goes to the earlier alternative, a code whose
    // arguments run past its own alternative is the catch-all.
    {"Resp_Text_Code1", "[READ-ONLY] x\r\n", 2, 2, 0, "[READ-ONLY"},
    {"Resp_Text_Code1", "[READ-WRITE] x\r\n", 2, 3, 0, "[READ-WRITE"},
    {"Resp_Text_Code1", "[CAPABILITY]\r\n", 2, 4, 0, "[CAPABILITY"},
    {"Resp_Text_Code1", "[UIDVALIDITY 42] x\r\n", 2, 5, 6, "42"},
    {"Resp_Text_Code1", "[UIDVALIDITY 0] x\r\n", 2, 5, 6, "0"},
    {"Resp_Text_Code1", "[BADCHARSET]\r\n", 2, 7, 0, "[BADCHARSET"},
    {"Resp_Text_Code1", "[ALERT] hi\r\n", 2, 8, 0, "[ALERT"},
    {"Resp_Text_Code1", "[PARSE] hi\r\n", 2, 9, 0, "[PARSE"},
    {"Resp_Text_Code1", "[PERMANENTFLAGS (\\Seen \\*)] x\r\n", 2, 10, 0,
     "[PERMANENTFLAGS (\\Seen \\*)"},
    {"Resp_Text_Code1", "[PERMANENTFLAGS ()] x\r\n", 2, 10, 0, "[PERMANENTFLAGS ()"},
    {"Resp_Text_Code1",
     "[PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft $Junk \\X)] x\r\n", 2, 10, 6,
     "<unset>"},
    {"Resp_Text_Code1", "[TRYCREATE] x\r\n", 2, 33, 0, "[TRYCREATE"},
    {"Resp_Text_Code1", "[UIDNEXT 5] x\r\n", 2, 34, 0, "[UIDNEXT 5"},
    {"Resp_Text_Code1", "[UNSEEN 12] x\r\n", 2, 34, 0, "[UNSEEN 12"},
    {"Resp_Text_Code1", "[FOOBAR baz] x\r\n", 2, 38, 0, "[FOOBAR baz"},
    {"Resp_Text_Code1", "[CAPABILITY IMAP4rev1 IDLE LITERAL+] x\r\n", 2, 38, 0,
     "[CAPABILITY IMAP4rev1 IDLE LITERAL+"},
    {"Resp_Text_Code1", "[BADCHARSET (UTF-8)] x\r\n", 2, 38, 0, "[BADCHARSET (UTF-8)"},
    {"Resp_Text_Code1", "[UNSEEN 0] x\r\n", 2, 38, 0, "[UNSEEN 0"},
    {"Resp_Text_Code1", "[APPENDUID 38505 3955] x\r\n", 2, 38, 0, "[APPENDUID 38505 3955"},
    {"Resp_Text_Code1", "[CLIENTBUG] x\r\n", 2, 38, 0, "[CLIENTBUG"},
    {"Resp_Text_Code1", "[CLOSED] x\r\n", 2, 38, 0, "[CLOSED"},
    {"Resp_Text_Code1", "[]\r\n", 2, kNoMatch, 0, ""},
    {"Resp_Text_Code1", "[A\xC3\xA9]\r\n", 2, 38, 0, "[A"},
    // The rest of a response text.
    {"Text", "all done\r\n", 0, 0, 0, "all done"},
    {"Text", "caf\xC3\xA9\r\n", 0, 0, 0, "caf"},
    {"Text", "a\x00" "b\r\n"sv, 0, 0, 0, "a"},
    {"Text", "\r\n", 0, kNoMatch, 0, ""},
    // Flag lists of FLAGS responses and FETCH FLAGS items.
    {"FLAGSResponse", " (\\Answered \\Flagged \\Deleted \\Seen \\Draft $Junk \\X)\r\n", 0, 0, 0,
     " (\\Answered \\Flagged \\Deleted \\Seen \\Draft $Junk \\X)\r\n"},
    {"FLAGSResponse", " ()\r\n", 0, 0, 0, " ()\r\n"},
    {"FLAGSResponse", " (\\Seen )\r\n", 0, kNoMatch, 0, ""},
    {"FLAGSResponse", " (\\Seen)", 0, kNoMatch, 0, ""},
    {"FLAGSResponse", " (\\Se\x01n)\r\n", 0, kNoMatch, 0, ""},
    {"FLAGSFetchResponse", " (\\Recent \\Seen $Junk) UID 4", 0, 0, 0, " (\\Recent \\Seen $Junk)"},
    {"FLAGSFetchResponse", " ()", 0, 0, 0, " ()"},
    {"FLAGSFetchResponse", " (\\Seen )", 0, kNoMatch, 0, ""},
    {"FLAGSFetchResponse", " (Caf\xC3\xA9)", 0, kNoMatch, 0, ""},
    // LIST and LSUB responses: the delimiter is one 7-bit character or NIL.
    {"LISTOrLSUBResponse", " (\\HasNoChildren) \"/\" INBOX\r\n", 6, 6, 10, "INBOX"},
    {"LISTOrLSUBResponse", " () NIL INBOX\r\n", 6, 8, 8, "NIL"},
    {"LISTOrLSUBResponse", " () \".\" \"Sent Items\"\r\n", 10, 11, 11, "\"Sent Items\""},
    {"LISTOrLSUBResponse", " () \"/\" \"Bo\xC3\xAEte\"\r\n", 10, 11, 11, "\"Bo\xC3\xAEte\""},
    {"LISTOrLSUBResponse", " (\\Noselect) \"/\" {5}\r\n", 10, 13, 13, "{5}\r\n"},
    {"LISTOrLSUBResponse", " () \"//\" INBOX\r\n", 6, kNoMatch, 0, ""},
    {"LISTOrLSUBResponse", " () \"\xC3\" INBOX\r\n", 6, kNoMatch, 0, ""},
    // SEARCH responses: non-zero numbers, each after one blank.
    {"SEARCHResponse", " 2 5 7\r\n", 1, 1, 1, " 2 5 7"},
    {"SEARCHResponse", "\r\n", 1, 1, 1, ""},
    {"SEARCHResponse", " 00000000012 4294967295\r\n", 1, 1, 1, " 00000000012 4294967295"},
    {"SEARCHResponse", " 2 0 7\r\n", 1, kNoMatch, 0, ""},
    {"SEARCHResponse", " 12345678901\r\n", 1, kNoMatch, 0, ""},
    {"SEARCHResponse", " 2  5\r\n", 1, kNoMatch, 0, ""},
    // STATUS responses.
    {"STATUSResponse2", " (MESSAGES 3 RECENT 0 UIDNEXT 9 UIDVALIDITY 1 UNSEEN 2)\r\n", 1, 1, 1,
     "MESSAGES 3 RECENT 0 UIDNEXT 9 UIDVALIDITY 1 UNSEEN 2"},
    {"STATUSResponse2", " ()\r\n", 1, 0, 1, "<unset>"},
    {"STATUSResponse2", " (SIZE 1)\r\n", 1, kNoMatch, 0, ""},
    // Capabilities: IMAP4rev1 must be one of them.
    {"CAPABILITY", " IMAP4rev1 IDLE AUTH=PLAIN\r\n", 0, 0, 0, " IMAP4rev1 IDLE AUTH=PLAIN"},
    {"CAPABILITY", " IDLE LITERAL+ IMAP4rev1\r\n", 0, 0, 0, " IDLE LITERAL+ IMAP4rev1"},
    {"CAPABILITY", " IMAP4 IDLE\r\n", 0, kNoMatch, 0, ""},
    {"CAPABILITY", " IMAP4rev2 IDLE\r\n", 0, kNoMatch, 0, ""},
    // The gateway's cookie.
    {"OVIDResponse", "OK cookie-42\r\n", 1, 1, 1, "cookie-42"},
    {"OVIDResponse", "OK a\rb\r\n", 1, 1, 1, "a\rb"},
    {"OVIDResponse", "OK \r\n", 1, 1, 1, ""},
    {"OVIDResponse", "NO cookie\r\n", 1, kNoMatch, 0, ""},
    // A whole line, ending with a literal header or the CRLF.
    {"IMAPLine", "a1 OK done\r\n", 9, 10, 10, "\r\n"},
    {"IMAPLine", "* 1 FETCH (BODY[] {12}\r\n", 9, 9, 9, "{12}\r\n"},
    {"IMAPLine", "* 1 FETCH (BODY[] {00000000000012}\r\n", 9, 9, 9, "{00000000000012}\r\n"},
    {"IMAPLine", "a {3x} b {} c\r\n", 9, 10, 0, "a {3x} b {} c\r\n"},
    {"IMAPLine", "x {12345678901}\r\n", 9, kNoMatch, 0, ""},
    // Server BODYSTRUCTURE pieces.
    {"BODYFetchResponse", "\"MESSAGE\" \"RFC822\" NIL", 2, 2, 0, "\"MESSAGE\" \"RFC822\""},
    {"BODYFetchResponse", "\"TEXT\" \"PLAIN\"", 2, 3, 0, "\"TEXT\""},
    {"BODYFetchResponse", "(\"TEXT\" \"PLAIN\"", 2, 4, 0, "("},
    {"BODYFetchResponse", "\"IMAGE\" \"PNG\"", 2, 5, 0, ""},
    {"BODYFetchResponse", "NIL NIL", 2, 5, 0, ""},
    {"BODYExtension", "123 NIL", 2, 2, 2, "123"},
    {"BODYExtension", "(\"a\" \"b\")", 2, 3, 3, "("},
    {"BODYExtension", "NIL", 2, kNoMatch, 0, ""},
    {"SectionEndResponse", "] {5}\r\n", 1, 0, 0, "]"},
    {"SectionEndResponse", "]<42> {5}\r\n", 1, 1, 2, "42"},
    {"SectionEndResponse", "]<12345678901> {5}\r\n", 1, 0, 0, "]"},
    // Client commands: one row per keyword.
    {"Cmd", "a1 UID FETCH 1 FLAGS\r\n", 3, 3, 1, "a1"},
    {"Cmd", "a1 FETCH 1 FLAGS\r\n", 3, 4, 1, "a1"},
    {"Cmd", "a1 FETCHX 1 FLAGS\r\n", 3, 4, 0, "a1 FETCH"},
    {"Cmd", "a1 STORE 1 FLAGS \\Seen\r\n", 3, 5, 1, "a1"},
    {"Cmd", "a1 EXPUNGE\r\n", 3, 6, 1, "a1"},
    {"Cmd", "a1 CAPABILITY\r\n", 3, 7, 1, "a1"},
    {"Cmd", "a1 NOOP\r\n", 3, 8, 1, "a1"},
    {"Cmd", "a1 LIST \"\" *\r\n", 3, 9, 1, "a1"},
    {"Cmd", "a1 LSUB \"\" *\r\n", 3, 10, 1, "a1"},
    {"Cmd", "a1 SELECT INBOX\r\n", 3, 11, 1, "a1"},
    {"Cmd", "a1 STATUS INBOX (UNSEEN)\r\n", 3, 12, 1, "a1"},
    {"Cmd", "a1 SEARCH ALL\r\n", 3, 13, 1, "a1"},
    {"Cmd", "a1 SUBSCRIBE x\r\n", 3, 14, 1, "a1"},
    {"Cmd", "a1 UNSUBSCRIBE x\r\n", 3, 15, 1, "a1"},
    {"Cmd", "a1 LOGIN u p\r\n", 3, 16, 1, "a1"},
    {"Cmd", "a1 AUTHENTICATE PLAIN\r\n", 3, 17, 1, "a1"},
    {"Cmd", "a1 CHECK\r\n", 3, 18, 1, "a1"},
    {"Cmd", "a1 CLOSE\r\n", 3, 19, 1, "a1"},
    {"Cmd", "a1 COPY 1 x\r\n", 3, 20, 1, "a1"},
    {"Cmd", "a1 RENAME x y\r\n", 3, 21, 1, "a1"},
    {"Cmd", "a1 APPEND x {1}\r\n", 3, 22, 1, "a1"},
    {"Cmd", "a1 CREATE x\r\n", 3, 23, 1, "a1"},
    {"Cmd", "a1 DELETE x\r\n", 3, 24, 1, "a1"},
    {"Cmd", "a1 EXAMINE x\r\n", 3, 25, 1, "a1"},
    {"Cmd", "a1 LOGOUT\r\n", 3, 26, 1, "a1"},
    {"Cmd", "a1 STARTTLS\r\n", 3, 27, 1, "a1"},
    {"Cmd", "a1 OVID x\r\n", 3, 28, 1, "a1"},
    {"Cmd", "a1 IDLE\r\n", 3, 29, 1, "a1"},
    {"Cmd", "a]1 NOOP\r\n", 3, kNoMatch, 0, ""},
    {"Cmd", "a+1 NOOP\r\n", 3, kNoMatch, 0, ""},
    {"Cmd", "a\x80 NOOP\r\n", 3, kNoMatch, 0, ""},
    {"Cmd", "a\x00 NOOP\r\n"sv, 3, kNoMatch, 0, ""},
    {"Cmd", "a1  NOOP\r\n", 3, kNoMatch, 0, ""},
    {"Cmd", "a1 FOO\r\n", 3, kNoMatch, 0, ""},
    {"CmdTag", "a]1 NOOP\r\n", 1, 1, 1, "a"},
    {"CmdTag", "A\\1 NOOP\r\n", 1, 1, 1, "A"},
    {"CmdTag", "a\x7F" "1 NOOP\r\n", 1, 1, 1, "a"},
    {"CmdTag", "]a NOOP\r\n", 1, kNoMatch, 0, ""},
    {"CmdTag", "+a NOOP\r\n", 1, kNoMatch, 0, ""},
    {"CmdTag", "* NOOP\r\n", 1, kNoMatch, 0, ""},
    // UID sub-commands, right after the keyword.
    {"UIDCmd", " FETCH 1:* (FLAGS)\r\n", 4, 4, 0, " FETCH"},
    {"UIDCmd", " STORE 1 FLAGS \\Seen\r\n", 4, 5, 0, " STORE"},
    {"UIDCmd", " SEARCH ALL\r\n", 4, 13, 0, " SEARCH"},
    {"UIDCmd", " COPY 1 x\r\n", 4, 20, 0, " COPY"},
    {"UIDCmd", " EXPUNGE 5\r\n", 4, kNoMatch, 0, ""},
    {"UIDCmd", "FETCH 1\r\n", 4, kNoMatch, 0, ""},
    // AUTHENTICATE: mechanism, then an initial response, a literal or the CRLF.
    {"AUTHENTICATECmd", " PLAIN\r\n", 2, 2, 23, "\r\n"},
    {"AUTHENTICATECmd", " LOGIN\r\n", 2, 3, 23, "\r\n"},
    {"AUTHENTICATECmd", " CRAM-MD5\r\n", 2, 4, 23, "\r\n"},
    {"AUTHENTICATECmd", " NTLM\r\n", 2, 5, 7, "<unset>"},
    {"AUTHENTICATECmd", " MSN\r\n", 2, 5, 7, "MSN"},
    {"AUTHENTICATECmd", " PLAIN AGEAYg==\r\n", 2, 2, 11, "AGEAYg=="},
    {"AUTHENTICATECmd", " PLAIN AGFiYw\r\n", 2, 2, 11, "AGFi"},
    {"AUTHENTICATECmd", " PLAIN {12}\r\n", 2, 2, 22, "{12}\r\n"},
    {"AUTHENTICATECmd", " XOAUTH2\r\n", 2, kNoMatch, 0, ""},
    // Mailbox and list arguments.
    {"LISTOrLSUBCmd", " INBOX*\r\n", 2, 2, 2, "INBOX*"},
    {"LISTOrLSUBCmd", " \"Sent Items\"\r\n", 2, 3, 3, "\"Sent Items\""},
    {"LISTOrLSUBCmd", " {5}\r\n", 2, 5, 5, "{5}\r\n"},
    {"LISTOrLSUBCmd", " (x\r\n", 2, kNoMatch, 0, ""},
    {"STATUSCmd", " (MESSAGES RECENT UIDNEXT UIDVALIDITY UNSEEN)\r\n", 0, 0, 0,
     " (MESSAGES RECENT UIDNEXT UIDVALIDITY UNSEEN)\r\n"},
    {"STATUSCmd", " (MESSAGES)", 0, kNoMatch, 0, ""},
    {"STATUSCmd", " (SIZE)\r\n", 0, kNoMatch, 0, ""},
    {"COPYCmd", " 1:5 Trash\r\n", 8, 8, 1, "1:5"},
    {"COPYCmd", " 1 \"Sent Items\"\r\n", 8, 9, 9, "\"Sent Items\""},
    {"COPYCmd", " * {5}\r\n", 8, 11, 11, "{5}\r\n"},
    {"COPYCmd", " 0 Trash\r\n", 8, kNoMatch, 0, ""},
    // SEARCH.
    {"SEARCHCmd", " CHARSET UTF-8 ALL\r\n", 3, 3, 3, "UTF-8"},
    {"SEARCHCmd", " CHARSET \"UTF-8\" ALL\r\n", 3, 4, 4, "\"UTF-8\""},
    {"SEARCHCmd", " CHARSET {5}\r\n", 3, 6, 6, "{5}\r\n"},
    {"SEARCHCmd", " ALL\r\n", 1, 0, 0, ""},
    {"SearchKey", "ALL\r\n", 2, 2, 0, "ALL"},
    {"SearchKey", "ANSWERED\r\n", 2, 3, 0, "ANSWERED"},
    {"SearchKey", "BCC x\r\n", 2, 4, 0, "BCC"},
    {"SearchKey", "BEFORE 1-Jan-2020\r\n", 2, 5, 0, "BEFORE"},
    {"SearchKey", "BODY x\r\n", 2, 6, 0, "BODY"},
    {"SearchKey", "CC x\r\n", 2, 7, 0, "CC"},
    {"SearchKey", "DELETED\r\n", 2, 8, 0, "DELETED"},
    {"SearchKey", "FLAGGED\r\n", 2, 9, 0, "FLAGGED"},
    {"SearchKey", "FROM x\r\n", 2, 10, 0, "FROM"},
    {"SearchKey", "KEYWORD $Junk\r\n", 2, 11, 0, "KEYWORD"},
    {"SearchKey", "NEW\r\n", 2, 12, 0, "NEW"},
    {"SearchKey", "OLD\r\n", 2, 13, 0, "OLD"},
    {"SearchKey", "ON 1-Jan-2020\r\n", 2, 14, 0, "ON"},
    {"SearchKey", "RECENT\r\n", 2, 15, 0, "RECENT"},
    {"SearchKey", "SEEN\r\n", 2, 16, 0, "SEEN"},
    {"SearchKey", "SINCE 1-Jan-2020\r\n", 2, 17, 0, "SINCE"},
    {"SearchKey", "SUBJECT x\r\n", 2, 18, 0, "SUBJECT"},
    {"SearchKey", "TEXT x\r\n", 2, 19, 0, "TEXT"},
    {"SearchKey", "TO x\r\n", 2, 20, 0, "TO"},
    {"SearchKey", "UNANSWERED\r\n", 2, 21, 0, "UNANSWERED"},
    {"SearchKey", "UNDELETED\r\n", 2, 22, 0, "UNDELETED"},
    {"SearchKey", "UNFLAGGED\r\n", 2, 23, 0, "UNFLAGGED"},
    {"SearchKey", "UNKEYWORD $Junk\r\n", 2, 24, 0, "UNKEYWORD"},
    {"SearchKey", "UNSEEN\r\n", 2, 25, 0, "UNSEEN"},
    {"SearchKey", "DRAFT\r\n", 2, 26, 0, "DRAFT"},
    {"SearchKey", "HEADER x y\r\n", 2, 27, 0, "HEADER"},
    {"SearchKey", "LARGER 5\r\n", 2, 28, 0, "LARGER"},
    {"SearchKey", "NOT SEEN\r\n", 2, 29, 0, "NOT"},
    {"SearchKey", "OR SEEN NEW\r\n", 2, 30, 0, "OR"},
    {"SearchKey", "SENTBEFORE 1-Jan-2020\r\n", 2, 31, 0, "SENTBEFORE"},
    {"SearchKey", "SENTON 1-Jan-2020\r\n", 2, 32, 0, "SENTON"},
    {"SearchKey", "SENTSINCE 1-Jan-2020\r\n", 2, 33, 0, "SENTSINCE"},
    {"SearchKey", "SMALLER 5\r\n", 2, 34, 0, "SMALLER"},
    {"SearchKey", "UID 1:5\r\n", 2, 35, 0, "UID"},
    {"SearchKey", "UNDRAFT\r\n", 2, 36, 0, "UNDRAFT"},
    {"SearchKey", "(SEEN)\r\n", 2, 37, 0, "("},
    {"SearchKey", "1:5,7,*\r\n", 2, 38, 0, "1:5,7,*"},
    {"SearchKey", "0\r\n", 2, kNoMatch, 0, ""},
    {"SearchKey", "FOO\r\n", 2, kNoMatch, 0, ""},
    {"SpaceOrEndOfLine", " SEEN\r\n", 2, 2, 2, " "},
    {"SpaceOrEndOfLine", "\r\n", 2, 3, 3, "\r\n"},
    {"SpaceOrEndOfLine", "x\r\n", 2, kNoMatch, 0, ""},
    {"SpaceDate", " 1-Jan-2020\r\n", 0, 0, 0, " 1-Jan-2020"},
    {"SpaceDate", " \"01-Dec-2020\"\r\n", 0, 0, 0, " \"01-Dec-2020\""},
    {"SpaceDate", " 1-Foo-2020\r\n", 0, kNoMatch, 0, ""},
    {"SpaceDate", " 123-Jan-2020\r\n", 0, kNoMatch, 0, ""},
    {"SpaceAtom", " $Junk\r\n", 0, 0, 0, " $Junk"},
    {"SpaceAtom", " a\x80" "b\r\n", 0, 0, 0, " a"},
    {"SpaceAtom", " (x\r\n", 0, kNoMatch, 0, ""},
    {"SpaceSet", " 1:*,5\r\n", 0, 0, 0, " 1:*,5"},
    {"SpaceSet", " 1:0\r\n", 0, 0, 0, " 1"},
    {"SpaceSet", " 0\r\n", 0, kNoMatch, 0, ""},
    // APPEND: optional flags and date-time, then the literal header.
    {"APPENDCmd", " (\\Seen) \" 1-Jan-2020 10:00:00 +0000\" {12}\r\n", 36, 36, 36, "{12}\r\n"},
    {"APPENDCmd", " \"01-Jan-2020 10:00:00 -0100\" {5}\r\n", 36, 36, 36, "{5}\r\n"},
    {"APPENDCmd", " (\\Seen \\Draft $Label) {1}\r\n", 36, 36, 36, "{1}\r\n"},
    {"APPENDCmd", " {12}\r\n", 36, 36, 36, "{12}\r\n"},
    {"APPENDCmd", " (\\Seen) \"1-Jan-2020 10:00:00 +0000\" {12}\r\n", 36, kNoMatch, 0, ""},
    // FETCH and its attributes.
    {"FETCHCmd", " 1:* ALL\r\n", 8, 8, 1, "1:*"},
    {"FETCHCmd", " 1 FULL\r\n", 8, 9, 0, " 1 FULL"},
    {"FETCHCmd", " 1 FAST\r\n", 8, 10, 0, " 1 FAST"},
    {"FETCHCmd", " 1,2 (FLAGS UID)\r\n", 8, 11, 1, "1,2"},
    {"FETCHCmd", " 1 BODY[]\r\n", 8, 12, 0, " 1 "},
    {"FETCHCmd", " 0 ALL\r\n", 8, kNoMatch, 0, ""},
    {"FETCHCmdAtt", "ENVELOPE)", 2, 2, 0, "ENVELOPE"},
    {"FETCHCmdAtt", "FLAGS)", 2, 3, 0, "FLAGS"},
    {"FETCHCmdAtt", "INTERNALDATE)", 2, 4, 0, "INTERNALDATE"},
    {"FETCHCmdAtt", "RFC822 {5}\r\n", 8, 0, 5, "RFC822"},
    {"FETCHCmdAtt", "RFC822.HEADER {5}\r\n", 8, 8, 5, "RFC822.HEADER"},
    {"FETCHCmdAtt", "RFC822.SIZE 123", 2, 5, 0, "RFC822.SIZE"},
    {"FETCHCmdAtt", "RFC822.SIZE 123", 8, 9, 9, "SIZE"},
    {"FETCHCmdAtt", "RFC822.TEXT {5}\r\n", 8, 10, 5, "RFC822.TEXT"},
    {"FETCHCmdAtt", "BODY (\"TEXT\")", 2, 11, 12, "<unset>"},
    {"FETCHCmdAtt", "BODYSTRUCTURE (\"TEXT\")", 2, 11, 12, "STRUCTURE"},
    {"FETCHCmdAtt", "UID 4)", 2, 13, 0, "UID"},
    {"FETCHCmdAtt", "BODY[]", 2, 14, 15, "<unset>"},
    {"FETCHCmdAtt", "BODY.PEEK[1]", 2, 14, 15, ".PEEK"},
    {"FETCHCmdAtt", "SIZE 5", 2, kNoMatch, 0, ""},
    {"STORECmd", " 1:3 +FLAGS.SILENT (\\Seen \\Deleted)\r\n", 0, 0, 0,
     " 1:3 +FLAGS.SILENT (\\Seen \\Deleted)\r\n"},
    {"STORECmd", " 1 FLAGS \\Seen\r\n", 0, 0, 0, " 1 FLAGS \\Seen\r\n"},
    {"STORECmd", " 1 -FLAGS ()\r\n", 0, 0, 0, " 1 -FLAGS ()\r\n"},
    {"STORECmd", " 1 FLAGS (\\Seen )\r\n", 0, kNoMatch, 0, ""},
    // Body sections.
    {"SectionPart", "1.2]", 9, 19, 1, "1.2"},
    {"SectionPart", "1.2.HEADER]", 9, 9, 1, "1.2"},
    {"SectionPart", "1.HEADER.FIELDS (From)]", 9, 9, 13, "From"},
    {"SectionPart", "1.HEADER.FIELDS (From)]", 10, 10, 11, "<unset>"},
    {"SectionPart", "1.HEADER.FIELDS.NOT (\"To\")]", 11, 11, 14, "\"To\""},
    {"SectionPart", "2.HEADER.FIELDS ({4}\r\n", 9, 9, 16, "{4}\r\n"},
    {"SectionPart", "1.TEXT]", 9, 17, 0, "1.TEXT"},
    {"SectionPart", "1.MIME]", 9, 18, 0, "1.MIME"},
    {"SectionPart", "0]", 9, kNoMatch, 0, ""},
    // The rows the FETCH reader depends on, as it reads them.
    {"SectionPart", "1.2.HEADER.FIELDS (From", 1, 1, 1, "1.2"},
    {"SectionPart", "1.2.HEADER.FIELDS (From", 9, 9, 13, "From"},
    {"SectionPart", "1.2.HEADER.FIELDS (From", 10, 10, 11, "<unset>"},
    {"SectionPart", "1.2.HEADER.FIELDS (From", 13, 13, 13, "From"},
    {"SectionPart", "3.MIME]", 9, 18, 1, "3"},
    {"SectionPart", "2.TEXT]", 9, 17, 1, "2"},
    {"SectionMsgText", "HEADER.FIELDS.NOT (X-A)]", 10, 10, 11, ".NOT"},
    {"SectionMsgText", "HEADER.FIELDS.NOT (X-A)]", 13, 13, 13, "X-A"},
    {"SectionMsgText", "HEADER]", 9, 9, 0, "HEADER"},
    {"SectionMsgText", "HEADER.FIELDS (Subject Date)]", 9, 9, 13, "Subject"},
    {"SectionMsgText", "HEADER.FIELDS.NOT (\"Subject\")]", 9, 9, 11, ".NOT"},
    {"SectionMsgText", "TEXT]", 9, 17, 0, "TEXT"},
    {"SectionMsgText", "]", 9, 20, 0, ""},
    {"SectionMsgText", "MIME]", 9, 20, 0, ""},
    {"SectionHeaderField", ")]", 2, 2, 2, ")"},
    {"SectionHeaderField", " Subject)]", 5, 5, 2, "<unset>"},
    {"SectionHeaderField", " \"X-Y\")]", 6, 6, 6, "\"X-Y\""},
    {"SectionHeaderField", " {3}\r\n", 8, 8, 8, "{3}\r\n"},
    {"SectionEnd", "]\r\n", 2, 0, 0, "]"},
    {"SectionEnd", "]<0.100>\r\n", 2, 2, 3, "100"},
    {"SectionEnd", "]<5.0>\r\n", 2, 0, 0, "]"},
    // Strings, numbers and addresses.
    {"String", "\"a\\\"b\" x", 2, 2, 2, "\"a\\\"b\""},
    {"String", "{5}\r\n", 2, 4, 4, "{5}\r\n"},
    {"String", "NIL", 2, 5, 0, ""},
    {"String", "\"a\rb\"", 2, 5, 0, ""},
    {"SpaceString", " \"x\"", 2, 2, 2, "\"x\""},
    {"SpaceString", " {0}\r\n", 2, 4, 4, "{0}\r\n"},
    {"SpaceString", " NIL", 2, 5, 0, " "},
    {"AString", "INBOX]", 2, 2, 2, "INBOX]"},
    {"AString", "\"a b\"", 2, 3, 3, "\"a b\""},
    {"AString", "{5}\r\n", 2, 5, 5, "{5}\r\n"},
    {"AString", "a\x00" "b"sv, 2, 2, 2, "a"},
    {"AString", "caf\xC3\xA9", 2, 2, 2, "caf"},
    {"AString", "(x", 2, kNoMatch, 0, ""},
    {"SpaceAString", " INBOX", 2, 2, 2, "INBOX"},
    {"SpaceAString", " \"a\"", 2, 3, 3, "\"a\""},
    {"SpaceAString", " {5}\r\n", 2, 5, 5, "{5}\r\n"},
    {"NString", "NIL)", 2, 2, 2, "NIL"},
    {"NString", "\"x\")", 2, 3, 3, "\"x\""},
    {"NString", "{0}\r\n", 2, 5, 5, "{0}\r\n"},
    {"NString", "x", 2, kNoMatch, 0, ""},
    {"SpaceNString", " NIL)", 2, 2, 2, "NIL"},
    {"SpaceNString", " \"x\")", 2, 3, 3, "\"x\""},
    {"SpaceNString", " {12345678901}\r\n", 2, kNoMatch, 0, ""},
    {"SpaceDate_Time", " \"17-Jul-1996 02:44:25 -0700\"", 0, 0, 0,
     " \"17-Jul-1996 02:44:25 -0700\""},
    {"SpaceDate_Time", " \" 7-Jul-1996 02:44:25 +0700\"", 0, 0, 0,
     " \" 7-Jul-1996 02:44:25 +0700\""},
    {"SpaceDate_Time", " \"7-Jul-1996 02:44:25 -0700\"", 0, kNoMatch, 0, ""},
    {"SpaceNumber", " 0042 x", 1, 1, 1, "0042"},
    {"SpaceNumber", " x", 1, kNoMatch, 0, ""},
    {"SpaceNZNumber", " 07 x", 1, 1, 1, "07"},
    {"SpaceNZNumber", " 0 x", 1, kNoMatch, 0, ""},
    {"MailboxHost", "joe@example.com", 1, 1, 2, "example.com"},
    {"MailboxHost", "a@b@c", 1, 1, 1, "a"},
    {"MailboxHost", "joe", 1, kNoMatch, 0, ""},
    // Punctuation.
    {"Space", " x", 0, 0, 0, " "},
    {"Space", "x", 0, kNoMatch, 0, ""},
    {"OpenParen", "(x", 0, 0, 0, "("},
    {"SpaceOpenParen", " (x", 0, 0, 0, " ("},
    {"SpaceOpenParen", "(x", 0, kNoMatch, 0, ""},
    {"CloseParen", ")x", 0, 0, 0, ")"},
    {"SpaceOpenParenOrNIL", " (\"a\"", 2, 2, 2, "("},
    {"SpaceOpenParenOrNIL", " NIL)", 2, 3, 3, "NIL"},
    {"SpaceOpenParenOrNIL", " x", 2, kNoMatch, 0, ""},
    {"ListNext", " UID 4)", 2, 2, 2, " "},
    {"ListNext", ")\r\n", 2, 3, 3, ")"},
    {"ListNext", "X", 2, 2, 3, "<unset>"},
};

std::string Cased(std::string_view text, bool upper)
{
    std::string out(text);
    for (char& c : out)
        if (upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z'))
            c = static_cast<char>(c ^ 0x20);
    return out;
}

// Runs every row as written and with all letters in each case; the texts
// are compared in the case the input was given in.
void RunRows()
{
    for (const Row& row : kRows) {
        const QELProxy::IMAPPattern* pattern = imaptest::FindPattern(row.pattern);
        ASSERT_NE(pattern, nullptr) << row.pattern;
        for (int casing = 0; casing < 3; ++casing) {
            const std::string input =
                casing == 0 ? std::string(row.input) : Cased(row.input, casing == 2);
            const std::string text =
                casing == 0 || row.text == "<unset>" ? std::string(row.text)
                                                     : Cased(row.text, casing == 2);
            SCOPED_TRACE(std::string(row.pattern) + " on «" + input + "»");
            const auto groups = imaptest::Run(*pattern->regex, input);
            if (row.first == kNoMatch) {
                EXPECT_FALSE(groups.has_value());
                continue;
            }
            ASSERT_TRUE(groups.has_value());
            EXPECT_EQ(groups->FirstFrom(row.from), static_cast<u32>(row.first));
            EXPECT_EQ(groups->Text(row.group), text);
        }
    }
}

class IMAPPatterns : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(QELProxyNewIMAP4InitializePatterns(), kQELError_NoErr); }
    void TearDown() override { QELProxyNewIMAP4CleanupPatterns(); }
};

TEST_F(IMAPPatterns, TextsHaveTheirLengthsGroupsAndCaseFlags)
{
    const auto patterns = QELProxy::IMAPPatterns();
    ASSERT_EQ(std::size(kShapes), patterns.size());
    for (size_t i = 0; i < patterns.size(); ++i) {
        const Shape& shape = kShapes[i];
        const QELProxy::IMAPPattern& pattern = patterns[i];
        SCOPED_TRACE(shape.name);
        EXPECT_STREQ(pattern.name, shape.name);
        EXPECT_EQ(pattern.text->size(), shape.length);
        EXPECT_EQ(pattern.regex->nsub, shape.groups);
        EXPECT_EQ(pattern.flags, shape.caseless ? 35u : 33u);
        EXPECT_EQ(pattern.regex->endp, pattern.text->data() + pattern.text->size());
        EXPECT_EQ(pattern.text->front(), '^');
    }
    // The records are the named globals the readers use.
    EXPECT_EQ(imaptest::FindPattern("Cmd")->regex, &QELProxy::gCmdRegEx);
    EXPECT_EQ(imaptest::FindPattern("IMAPLine")->text, &QELProxy::gIMAPLinePattern);
}

TEST_F(IMAPPatterns, EveryAlternativeGivesItsGroup)
{
    RunRows();
}

TEST_F(IMAPPatterns, RowsHoldUnderAUTF8ProcessLocale)
{
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    RunRows();
    std::setlocale(LC_ALL, previous.c_str());
}

// The command kinds of a whole line as the command reader takes them: Cmd's
// group from 3, then for UID the sub-command's group from UIDCmd, which is
// the plain command's kind (FETCH 4, STORE 5, SEARCH 13, COPY 20).
TEST_F(IMAPPatterns, CommandLinesGiveTheirKinds)
{
    const struct {
        std::string_view line;
        u32 kind;
    } kLines[] = {
        {"a1 uid fetch 1:* (FLAGS)\r\n", QELProxy::kIMAPCommand_UID_FETCH},
        {"a1 UID STORE 1 FLAGS \\Seen\r\n", QELProxy::kIMAPCommand_UID_STORE},
        {"a1 UID SEARCH ALL\r\n", QELProxy::kIMAPCommand_UID_SEARCH},
        {"a1 UID COPY 1 x\r\n", QELProxy::kIMAPCommand_UID_COPY},
        {"a1 UID EXPUNGE 5\r\n", QELProxy::kIMAPCommand_UID},
        {"a1 FETCHX 1 FLAGS\r\n", QELProxy::kIMAPCommand_FETCH},
    };
    for (const auto& line : kLines) {
        SCOPED_TRACE(std::string(line.line));
        const auto command = imaptest::Run(QELProxy::gCmdRegEx, line.line);
        ASSERT_TRUE(command.has_value());
        u32 kind = command->FirstFrom(3);
        if (kind == QELProxy::kIMAPCommand_UID) {
            const auto sub = imaptest::Run(QELProxy::gUIDCmdRegEx,
                                           line.line.substr(command->pairs[0].end));
            if (sub.has_value()) {
                switch (sub->FirstFrom(4)) {
                case QELProxy::kIMAPCommand_FETCH: kind = QELProxy::kIMAPCommand_UID_FETCH; break;
                case QELProxy::kIMAPCommand_STORE: kind = QELProxy::kIMAPCommand_UID_STORE; break;
                case QELProxy::kIMAPCommand_SEARCH: kind = QELProxy::kIMAPCommand_UID_SEARCH; break;
                case QELProxy::kIMAPCommand_COPY: kind = QELProxy::kIMAPCommand_UID_COPY; break;
                default: ADD_FAILURE() << "UIDCmd gave " << sub->FirstFrom(4);
                }
            }
        }
        EXPECT_EQ(kind, line.kind);
    }
}

} // namespace
