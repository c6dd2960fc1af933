// The classic IMAP4 proxy's grammar: 54 POSIX extended patterns, compiled
// by the IMAP4 row's init at every library initialisation and only read
// afterwards, so any number of connection threads match them at once. Each
// pattern reads one piece of a line at a window's cursor; the group numbers
// below are the ones the proxy reads (POSIX numbering: opening parentheses
// from the left, empty groups included).
#pragma once

#include "QELproxy.h"

// The patterns by number, in compile order.
enum : u32 {
    kQELProxyIMAP4Pattern_Response_Tag = 1,
    kQELProxyIMAP4Pattern_Response_Type = 2,
    kQELProxyIMAP4Pattern_Resp_Text_Code1 = 3,
    kQELProxyIMAP4Pattern_Resp_Text_Code2 = 4,
    kQELProxyIMAP4Pattern_Response_Status = 5,
    kQELProxyIMAP4Pattern_FLAGSResponse = 6,
    kQELProxyIMAP4Pattern_LISTOrLSUBResponse = 7,
    kQELProxyIMAP4Pattern_SEARCHResponse = 8,
    kQELProxyIMAP4Pattern_STATUSResponse2 = 9,
    kQELProxyIMAP4Pattern_FLAGSFetchResponse = 10,
    kQELProxyIMAP4Pattern_BODYFetchResponse = 11,
    kQELProxyIMAP4Pattern_BODYExtension = 12,
    kQELProxyIMAP4Pattern_OVIDResponse = 13,
    kQELProxyIMAP4Pattern_Cmd = 14,
    kQELProxyIMAP4Pattern_CmdTag = 15,
    kQELProxyIMAP4Pattern_UIDCmd = 16,
    kQELProxyIMAP4Pattern_AUTHENTICATECmd = 17,
    kQELProxyIMAP4Pattern_LISTOrLSUBCmd = 18,
    kQELProxyIMAP4Pattern_STATUSCmd = 19,
    kQELProxyIMAP4Pattern_SEARCHCmd = 20,
    kQELProxyIMAP4Pattern_SearchKey = 21,
    kQELProxyIMAP4Pattern_APPENDCmd = 22,
    kQELProxyIMAP4Pattern_FETCHCmd = 23,
    kQELProxyIMAP4Pattern_FETCHCmdAtt = 24,
    kQELProxyIMAP4Pattern_STORECmd = 25,
    kQELProxyIMAP4Pattern_COPYCmd = 26,
    kQELProxyIMAP4Pattern_CAPABILITY = 27,
    kQELProxyIMAP4Pattern_UIDVALIDITYStatusAttribute = 28,
    kQELProxyIMAP4Pattern_SpaceString = 29,
    kQELProxyIMAP4Pattern_String = 30,
    kQELProxyIMAP4Pattern_SpaceAString = 31,
    kQELProxyIMAP4Pattern_SpaceNString = 32,
    kQELProxyIMAP4Pattern_NString = 33,
    kQELProxyIMAP4Pattern_Text = 34,
    kQELProxyIMAP4Pattern_SpaceDate_Time = 35,
    kQELProxyIMAP4Pattern_CloseParen = 36,
    kQELProxyIMAP4Pattern_SpaceOpenParen = 37,
    kQELProxyIMAP4Pattern_OpenParen = 38,
    kQELProxyIMAP4Pattern_SpaceOpenParenOrNIL = 39,
    kQELProxyIMAP4Pattern_SectionPart = 40,
    kQELProxyIMAP4Pattern_SectionMsgText = 41,
    kQELProxyIMAP4Pattern_SectionHeaderField = 42,
    kQELProxyIMAP4Pattern_SectionEnd = 43,
    kQELProxyIMAP4Pattern_SectionEndResponse = 44,
    kQELProxyIMAP4Pattern_ListNext = 45,
    kQELProxyIMAP4Pattern_SpaceNumber = 46,
    kQELProxyIMAP4Pattern_SpaceNZNumber = 47,
    kQELProxyIMAP4Pattern_Space = 48,
    kQELProxyIMAP4Pattern_SpaceOrEndOfLine = 49,
    kQELProxyIMAP4Pattern_SpaceDate = 50,
    kQELProxyIMAP4Pattern_SpaceAtom = 51,
    kQELProxyIMAP4Pattern_SpaceSet = 52,
    kQELProxyIMAP4Pattern_MailboxHost = 53,
    kQELProxyIMAP4Pattern_IMAPLine = 54,

};
constexpr u32 kQELProxyIMAP4PatternCount = 54;

// Response_Tag: "*", "+" or a tag.
constexpr u32 kIMAP4TagGroup = 1;

// Response_Type, read with "%4i": the first group from 4 that took part.
enum : u32 {
    kIMAP4Response_OK = 4,
    kIMAP4Response_NO = 5,
    kIMAP4Response_BAD = 6,
    kIMAP4Response_BYE = 7,
    kIMAP4Response_FLAGS = 8,
    kIMAP4Response_LIST = 9,
    kIMAP4Response_LSUB = 10,
    kIMAP4Response_SEARCH = 11,
    kIMAP4Response_STATUS = 12,
    kIMAP4Response_CAPABILITY = 13,
    kIMAP4Response_SizeCount = 14,   // a number with EXISTS or RECENT
    kIMAP4Response_SizeNumber = 15,
    kIMAP4Response_SizeWord = 16,
    kIMAP4Response_MessageData = 17, // a number with EXPUNGE or "FETCH ("
    kIMAP4Response_MessageNumber = 18,
    kIMAP4Response_MessageWord = 19,
};
// The reply type a read hands back: the status groups above, BYE, or a
// continuation request.
constexpr u8 kIMAP4Reply_OK = kIMAP4Response_OK;
constexpr u8 kIMAP4Reply_NO = kIMAP4Response_NO;
constexpr u8 kIMAP4Reply_BAD = kIMAP4Response_BAD;
constexpr u8 kIMAP4Reply_BYE = kIMAP4Response_BYE;
constexpr u8 kIMAP4Reply_Continuation = 50;

// Resp_Text_Code1, read with "%2i": the code after "[".
enum : u32 {
    kIMAP4Code_READONLY = 2,
    kIMAP4Code_READWRITE = 3,
    kIMAP4Code_CAPABILITY = 4,
    kIMAP4Code_UIDVALIDITY = 5,
    kIMAP4Code_UIDVALIDITYNumber = 6,
    kIMAP4Code_BADCHARSET = 7,
    kIMAP4Code_ALERT = 8,
    kIMAP4Code_PARSE = 9,
    kIMAP4Code_PERMANENTFLAGS = 10,
    kIMAP4Code_TRYCREATE = 33,
    kIMAP4Code_UIDNEXTOrUNSEEN = 34,
    kIMAP4Code_Other = 38, // any other code, with or without text
};

// Response_Status, read with "%4i".
constexpr u32 kIMAP4StatusGroup = 4;

// Cmd: group 1 the tag, "%3i" the command code.
constexpr u32 kIMAP4CmdTagGroup = 1;
enum : u32 {
    kIMAP4Cmd_UID = 3,
    kIMAP4Cmd_FETCH = 4,
    kIMAP4Cmd_STORE = 5,
    kIMAP4Cmd_EXPUNGE = 6,
    kIMAP4Cmd_CAPABILITY = 7,
    kIMAP4Cmd_NOOP = 8,
    kIMAP4Cmd_LIST = 9,
    kIMAP4Cmd_LSUB = 10,
    kIMAP4Cmd_SELECT = 11,
    kIMAP4Cmd_STATUS = 12,
    kIMAP4Cmd_SEARCH = 13,
    kIMAP4Cmd_SUBSCRIBE = 14,
    kIMAP4Cmd_UNSUBSCRIBE = 15,
    kIMAP4Cmd_LOGIN = 16,
    kIMAP4Cmd_AUTHENTICATE = 17,
    kIMAP4Cmd_CHECK = 18,
    kIMAP4Cmd_CLOSE = 19,
    kIMAP4Cmd_COPY = 20,
    kIMAP4Cmd_RENAME = 21,
    kIMAP4Cmd_APPEND = 22,
    kIMAP4Cmd_CREATE = 23,
    kIMAP4Cmd_DELETE = 24,
    kIMAP4Cmd_EXAMINE = 25,
    kIMAP4Cmd_LOGOUT = 26,
    kIMAP4Cmd_STARTTLS = 27,
    kIMAP4Cmd_OVID = 28,
};
// UIDCmd, read with "%4i": its empty groups make the sub-command's group the
// plain command's code.
constexpr u32 kIMAP4UIDCmdGroup = 4;
static_assert(kIMAP4Cmd_FETCH == 4 && kIMAP4Cmd_STORE == 5 && kIMAP4Cmd_SEARCH == 13 &&
              kIMAP4Cmd_COPY == 20);

// SearchKey, read with "%2i".
enum : u32 {
    kIMAP4Key_ALL = 2,
    kIMAP4Key_ANSWERED = 3,
    kIMAP4Key_BCC = 4,
    kIMAP4Key_BEFORE = 5,
    kIMAP4Key_BODY = 6,
    kIMAP4Key_CC = 7,
    kIMAP4Key_DELETED = 8,
    kIMAP4Key_FLAGGED = 9,
    kIMAP4Key_FROM = 10,
    kIMAP4Key_KEYWORD = 11,
    kIMAP4Key_NEW = 12,
    kIMAP4Key_OLD = 13,
    kIMAP4Key_ON = 14,
    kIMAP4Key_RECENT = 15,
    kIMAP4Key_SEEN = 16,
    kIMAP4Key_SINCE = 17,
    kIMAP4Key_SUBJECT = 18,
    kIMAP4Key_TEXT = 19,
    kIMAP4Key_TO = 20,
    kIMAP4Key_UNANSWERED = 21,
    kIMAP4Key_UNDELETED = 22,
    kIMAP4Key_UNFLAGGED = 23,
    kIMAP4Key_UNKEYWORD = 24,
    kIMAP4Key_UNSEEN = 25,
    kIMAP4Key_DRAFT = 26,
    kIMAP4Key_HEADER = 27,
    kIMAP4Key_LARGER = 28,
    kIMAP4Key_NOT = 29,
    kIMAP4Key_OR = 30,
    kIMAP4Key_SENTBEFORE = 31,
    kIMAP4Key_SENTON = 32,
    kIMAP4Key_SENTSINCE = 33,
    kIMAP4Key_SMALLER = 34,
    kIMAP4Key_UID = 35,
    kIMAP4Key_UNDRAFT = 36,
    kIMAP4Key_OpenParen = 37,
    kIMAP4Key_SequenceSet = 38,
};

// SectionPart and SectionMsgText: the section kinds (the empty groups of
// SectionMsgText keep TEXT at the same number in both).
enum : u32 {
    kIMAP4SectionPartNumber = 1, // SectionPart only
    kIMAP4Section_HEADER = 9,
    kIMAP4Section_FIELDS = 10,
    kIMAP4Section_FIELDSNOT = 11,
    kIMAP4Section_FieldAtom = 13,
    kIMAP4Section_FieldQuoted = 14,
    kIMAP4Section_FieldLiteral = 16,
    kIMAP4Section_TEXT = 17,
    kIMAP4Section_MIME = 18,        // SectionPart
    kIMAP4Section_PartOnly = 19,    // SectionPart: a part number alone
    kIMAP4Section_WholeMessage = 20, // SectionMsgText: nothing before "]"
};

// Groups of the other patterns that the proxy reads.
enum : u32 {
    kIMAP4LISTResponse_Literal = 13,     // LISTOrLSUBResponse
    kIMAP4SEARCHResponse_Numbers = 1,    // SEARCHResponse
    kIMAP4STATUSResponse_Attributes = 1, // STATUSResponse2
    kIMAP4OVIDResponse_Cookie = 1,       // OVIDResponse
    kIMAP4AUTHENTICATE_PLAIN = 2,        // AUTHENTICATECmd, "%2i"
    kIMAP4AUTHENTICATE_LOGIN = 3,
    kIMAP4AUTHENTICATE_CRAMMD5 = 4,
    kIMAP4AUTHENTICATE_NTLMOrMSN = 5,
    kIMAP4AUTHENTICATE_MSN = 7,
    kIMAP4AUTHENTICATE_Initial = 11,
    kIMAP4AUTHENTICATE_Literal = 22,
    kIMAP4AUTHENTICATE_EndOfLine = 23,
    kIMAP4LISTCmd_Literal = 5,           // LISTOrLSUBCmd
    kIMAP4SEARCHCmd_Literal = 6,         // SEARCHCmd
    kIMAP4APPENDCmd_Literal = 36,        // APPENDCmd
    kIMAP4COPYCmd_Literal = 11,          // COPYCmd
    kIMAP4UIDVALIDITYAttribute_Value = 1, // UIDVALIDITYStatusAttribute
    kIMAP4AString_Atom = 2,              // SpaceAString
    kIMAP4AString_Quoted = 3,
    kIMAP4AString_Literal = 5,
    kIMAP4ListNext_Blank = 2,            // ListNext
    kIMAP4ListNext_Close = 3,
    kIMAP4SpaceOrEnd_Blank = 2,          // SpaceOrEndOfLine
    kIMAP4SpaceOrEnd_EndOfLine = 3,
    kIMAP4Line_Literal = 9,              // IMAPLine
    kIMAP4Line_EndOfLine = 10,
};

// Pattern `number` (1 to 54), null for any other number; compiled only
// between QELProxyIMAP4Init and QELProxyIMAP4Cleanup.
const QELRegEx* QELProxyIMAP4Pattern(u32 number);
// The byte length of pattern `number`'s own text and its compile flags; 0
// for any other number.
u32 QELProxyIMAP4PatternLength(u32 number);
u32 QELProxyIMAP4PatternFlags(u32 number);

// Compiles the 54 patterns in order. The first failure frees what was
// compiled and is returned (the engine's code, or -11999).
QELError QELProxyIMAP4Init();
// Frees every compiled pattern and marks it free; a second call does nothing.
QELError QELProxyIMAP4Cleanup();
