// The texts of the IMAP4b grammar and their compilation. Texts are written
// with C escapes; \xHH is one byte, and a literal is split where a hex digit
// follows such an escape.
#include "imap/grammar/imap_patterns.h"

#include "core/log/logging.h"
#include "imap/grammar/test_seams.h"

namespace QELProxy {

using namespace std::string_view_literals;

const std::string_view gResponse_TagPattern =
    "^(\\*|\\+|[^]+(){ \x00-\x1F\x7F\x80-\xFF%*\\\"]+) ?"sv;
const std::string_view gResponse_TypePattern =
    "^((((OK)|(NO)|(BAD)|(BYE)) )|(FLAGS)|(LIST)|(LSUB)|(SEARCH)|(STATUS)|(CAPABILITY)|(("
    "0*[[:digit:]]{1,10}) (EXISTS|RECENT)\r\n)|((0*[1-9][[:digit:]]{0,9}) (EXPUNGE\r\n|FE"
    "TCH \\()))"sv;
const std::string_view gResp_Text_Code1Pattern =
    "^\\[((READ-ONLY)|(READ-WRITE)|(CAPABILITY)|(UIDVALIDITY (0*[0-9][[:digit:]]{0,9}))|("
    "BADCHARSET)|(ALERT)|(PARSE)|(PERMANENTFLAGS \\((((\\\\\\*)|((\\\\Answered)|(\\\\Flag"
    "ged)|(\\\\Deleted)|(\\\\Seen)|(\\\\Draft)|([^](){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+)|(\\"
    "\\[^](){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+)))( ((\\\\\\*)|((\\\\Answered)|(\\\\Flagged)"
    "|(\\\\Deleted)|(\\\\Seen)|(\\\\Draft)|([^](){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+)|(\\\\["
    "^](){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+))))*)?\\))|(TRYCREATE)|(((UIDNEXT)|(UNSEEN)) 0*"
    "[1-9][[:digit:]]{0,9})|([^](){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+( [^]\r\n\x00\x80-\xFF]"
    "+)?))"sv;
const std::string_view gResponse_StatusPattern =
    "^((((OK)|(NO)|(BAD)) ))"sv;
const std::string_view gFLAGSResponsePattern =
    "^ \\((((\\\\Answered)|(\\\\Flagged)|(\\\\Deleted)|(\\\\Seen)|(\\\\Draft)|([^](){ %*\\"
    "\"\x00-\x1F\x7F\x80-\xFF]+)|(\\\\[^](){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+))( ((\\\\Answ"
    "ered)|(\\\\Flagged)|(\\\\Deleted)|(\\\\Seen)|(\\\\Draft)|([^](){ %*\\\"\x00-\x1F\x7F"
    "\x80-\xFF]+)|(\\\\[^](){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+)))*)?\\)\r\n"sv;
const std::string_view gLISTOrLSUBResponsePattern =
    "^ \\(((\\\\[^](){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+)( (\\\\[^](){ %*\\\"\x00-\x1F\x7F\x80"
    "-\xFF]+))*)?\\) ((\"([^\"\\\r\n\x00\x80-\xFF]|\\\\\"|\\\\\\\\)\")|(NIL)) (([^(){ %*\\"
    "\"\x00-\x1F\x7F\x80-\xFF]+)|(\"([^\"\\\r\n\x00]|\\\\\"|\\\\\\\\)*\")|(\\{0*[[:digit:"
    "]]{1,10}\\}\r\n))"sv;
const std::string_view gSEARCHResponsePattern =
    "^(( (0*[1-9][[:digit:]]{0,9}))*)\r\n"sv;
const std::string_view gSTATUSResponse2Pattern =
    "^ \\((((((MESSAGES)|(RECENT)|(UIDNEXT)|(UIDVALIDITY)|(UNSEEN))) (0*[[:digit:]]{1,10}"
    "))( ((((MESSAGES)|(RECENT)|(UIDNEXT)|(UIDVALIDITY)|(UNSEEN))) (0*[[:digit:]]{1,10}))"
    ")*)?\\)\r\n"sv;
const std::string_view gFLAGSFetchResponsePattern =
    "^ \\((((\\\\Recent)|(\\\\Answered)|(\\\\Flagged)|(\\\\Deleted)|(\\\\Seen)|(\\\\Draft"
    ")|([^](){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+)|(\\\\[^](){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+"
    "))( ((\\\\Recent)|(\\\\Answered)|(\\\\Flagged)|(\\\\Deleted)|(\\\\Seen)|(\\\\Draft)|"
    "([^](){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+)|(\\\\[^](){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+))"
    ")*)?\\)"sv;
const std::string_view gBODYFetchResponsePattern =
    "^((\"MESSAGE\" \"RFC822\")|(\"TEXT\")|(\\()|())"sv;
const std::string_view gBODYExtensionPattern =
    "^((0*[[:digit:]]{1,10})|(\\())"sv;
const std::string_view gOVIDResponsePattern =
    "^OK ([\x01-\x09\x0B\x0C\x0E-\x7F]*|([\x00-\x09\x0B\x0C\x0E-\x7F\n]*(\r[\x00-\x09\x0B"
    "\x0C\x0E-\x7F\r])?)*)\r\n"sv;
const std::string_view gCmdPattern =
    "^([^]+(){ \x00-\x1F\x7F\x80-\xFF%*\\\"]+) ((UID)|(FETCH)|(STORE)|(EXPUNGE)|(CAPABILI"
    "TY)|(NOOP)|(LIST)|(LSUB)|(SELECT)|(STATUS)|(SEARCH)|(SUBSCRIBE)|(UNSUBSCRIBE)|(LOGIN"
    ")|(AUTHENTICATE)|(CHECK)|(CLOSE)|(COPY)|(RENAME)|(APPEND)|(CREATE)|(DELETE)|(EXAMINE"
    ")|(LOGOUT)|(STARTTLS)|(OVID)|(IDLE))"sv;
const std::string_view gCmdTagPattern =
    "^([^]+(){ \x00-\x1F\x7F\x80-\xFF%*\\\"]+)"sv;
const std::string_view gUIDCmdPattern =
    "^ ((((FETCH)|(STORE)((((((()))))))|(SEARCH)(((((())))))|(COPY))))"sv;
const std::string_view gAUTHENTICATECmdPattern =
    "^ ((PLAIN)|(LOGIN)|(CRAM-MD5)|((NTLM)|(MSN)))(( ((((([[:alpha:][:digit:]+/]{2}==)|(["
    "[:alpha:][:digit:]+/]{3}=))|(([[:alpha:][:digit:]+/]{4})+((([[:alpha:][:digit:]+/]{2"
    "}==)|([[:alpha:][:digit:]+/]{3}=)))?)))|(\\{0*[[:digit:]]{1,10}\\}\r\n)))|(\r\n))"sv;
const std::string_view gLISTOrLSUBCmdPattern =
    "^ (([^(){ \\\"\x00-\x1F\x7F\x80-\xFF]+)|(\"([^\"\\\r\n\x00]|\\\\\"|\\\\\\\\)*\")|(\\"
    "{0*[[:digit:]]{1,10}\\}\r\n))"sv;
const std::string_view gSTATUSCmdPattern =
    "^ \\(((MESSAGES)|(RECENT)|(UIDNEXT)|(UIDVALIDITY)|(UNSEEN))( ((MESSAGES)|(RECENT)|(U"
    "IDNEXT)|(UIDVALIDITY)|(UNSEEN)))*\\)\r\n"sv;
const std::string_view gSEARCHCmdPattern =
    "^( CHARSET (([^(){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+)|(\"([^\"\\\r\n\x00]|\\\\\"|\\\\\\"
    "\\)*\")|(\\{0*[[:digit:]]{1,10}\\}\r\n)))?"sv;
const std::string_view gSearchKeyPattern =
    "^((ALL)|(ANSWERED)|(BCC)|(BEFORE)|(BODY)|(CC)|(DELETED)|(FLAGGED)|(FROM)|(KEYWORD)|("
    "NEW)|(OLD)|(ON)|(RECENT)|(SEEN)|(SINCE)|(SUBJECT)|(TEXT)|(TO)|(UNANSWERED)|(UNDELETE"
    "D)|(UNFLAGGED)|(UNKEYWORD)|(UNSEEN)|(DRAFT)|(HEADER)|(LARGER)|(NOT)|(OR)|(SENTBEFORE"
    ")|(SENTON)|(SENTSINCE)|(SMALLER)|(UID)|(UNDRAFT)|(\\()|(((0*[1-9][[:digit:]]{0,9})|\\"
    "*)([,:]((0*[1-9][[:digit:]]{0,9})|\\*))*))"sv;
const std::string_view gAPPENDCmdPattern =
    "^( \\((((\\\\Answered)|(\\\\Flagged)|(\\\\Deleted)|(\\\\Seen)|(\\\\Draft)|([^](){ %*"
    "\\\"\x00-\x1F\x7F\x80-\xFF]+)|(\\\\[^](){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+))( ((\\\\An"
    "swered)|(\\\\Flagged)|(\\\\Deleted)|(\\\\Seen)|(\\\\Draft)|([^](){ %*\\\"\x00-\x1F\x7F"
    "\x80-\xFF]+)|(\\\\[^](){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+)))*)?\\))?( \"(( [[:digit:]]"
    ")|[[:digit:]]{2})-((Jan)|(Feb)|(Mar)|(Apr)|(May)|(Jun)|(Jul)|(Aug)|(Sep)|(Oct)|(Nov)"
    "|(Dec))-[[:digit:]]{4} [[:digit:]]{2}:[[:digit:]]{2}:[[:digit:]]{2} [-+][[:digit:]]{"
    "4}\")? (\\{0*[[:digit:]]{1,10}\\}\r\n)"sv;
const std::string_view gFETCHCmdPattern =
    "^ (((0*[1-9][[:digit:]]{0,9})|\\*)([,:]((0*[1-9][[:digit:]]{0,9})|\\*))*) ((ALL)|(FU"
    "LL)|(FAST)|(\\()|())"sv;
const std::string_view gFETCHCmdAttPattern =
    "^((ENVELOPE)|(FLAGS)|(INTERNALDATE)|(RFC822(\\.((HEADER)|(SIZE)|(TEXT)))?)|(BODY(STR"
    "UCTURE)?)|(UID)|(BODY(\\.PEEK)?\\[))"sv;
const std::string_view gSTORECmdPattern =
    "^ (((0*[1-9][[:digit:]]{0,9})|\\*)([,:]((0*[1-9][[:digit:]]{0,9})|\\*))*) [-+]?FLAGS"
    "(\\.SILENT)? ((\\((((\\\\Answered)|(\\\\Flagged)|(\\\\Deleted)|(\\\\Seen)|(\\\\Draft"
    ")|([^](){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+)|(\\\\[^](){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+"
    "))( ((\\\\Answered)|(\\\\Flagged)|(\\\\Deleted)|(\\\\Seen)|(\\\\Draft)|([^](){ %*\\\""
    "\x00-\x1F\x7F\x80-\xFF]+)|(\\\\[^](){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+)))*)?\\))|((\\\\"
    "Answered)|(\\\\Flagged)|(\\\\Deleted)|(\\\\Seen)|(\\\\Draft)|([^](){ %*\\\"\x00-\x1F"
    "\x7F\x80-\xFF]+)|(\\\\[^](){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+)))\r\n"sv;
const std::string_view gCOPYCmdPattern =
    "^ (((0*[1-9][[:digit:]]{0,9})|\\*)([,:]((0*[1-9][[:digit:]]{0,9})|\\*))*) (([^(){ %*"
    "\\\"\x00-\x1F\x7F\x80-\xFF]+)|(\"([^\"\\\r\n\x00]|\\\\\"|\\\\\\\\)*\")|(\\{0*[[:digi"
    "t:]]{1,10}\\}\r\n))"sv;
const std::string_view gCAPABILITYPattern =
    "^ (((AUTH=)?[^](){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+ )*IMAP4rev1( (AUTH=)?[^](){ %*\\\""
    "\x00-\x1F\x7F\x80-\xFF]+)*)"sv;
const std::string_view gSpaceStringPattern =
    "^ ((\"([^\"\\\r\n\x00]|\\\\\"|\\\\\\\\)*\")|(\\{0*[[:digit:]]{1,10}\\}\r\n)|())"sv;
const std::string_view gStringPattern =
    "^((\"([^\"\\\r\n\x00]|\\\\\"|\\\\\\\\)*\")|(\\{0*[[:digit:]]{1,10}\\}\r\n)|())"sv;
const std::string_view gSpaceAStringPattern =
    "^ (([^(){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+)|(\"([^\"\\\r\n\x00]|\\\\\"|\\\\\\\\)*\")|("
    "\\{0*[[:digit:]]{1,10}\\}\r\n))"sv;
const std::string_view gAStringPattern =
    "^(([^(){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+)|(\"([^\"\\\r\n\x00]|\\\\\"|\\\\\\\\)*\")|(\\"
    "{0*[[:digit:]]{1,10}\\}\r\n))"sv;
const std::string_view gSpaceNStringPattern =
    "^ ((NIL)|(\"([^\"\\\r\n\x00]|\\\\\"|\\\\\\\\)*\")|(\\{0*[[:digit:]]{1,10}\\}\r\n))"sv;
const std::string_view gNStringPattern =
    "^((NIL)|(\"([^\"\\\r\n\x00]|\\\\\"|\\\\\\\\)*\")|(\\{0*[[:digit:]]{1,10}\\}\r\n))"sv;
const std::string_view gTextPattern =
    "^[^\r\n\x00\x80-\xFF]+"sv;
const std::string_view gSpaceDate_TimePattern =
    "^ \"[ [:digit:]][[:digit:]]-((Jan)|(Feb)|(Mar)|(Apr)|(May)|(Jun)|(Jul)|(Aug)|(Sep)|("
    "Oct)|(Nov)|(Dec))-[[:digit:]]{4} [[:digit:]]{2}:[[:digit:]]{2}:[[:digit:]]{2} [-+][["
    ":digit:]]{4}\""sv;
const std::string_view gCloseParenPattern =
    "^\\)"sv;
const std::string_view gSpaceOpenParenPattern =
    "^ \\("sv;
const std::string_view gOpenParenPattern =
    "^\\("sv;
const std::string_view gSpaceOpenParenOrNILPattern =
    "^ ((\\()|(NIL))"sv;
const std::string_view gSectionPartPattern =
    "^((0*[1-9][[:digit:]]{0,9})(\\.(0*[1-9][[:digit:]]{0,9}))*)((\\.(((HEADER(\\.FIELDS("
    "\\.NOT)? \\((([^(){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+)|(\"([^\"\\\r\n\x00]|\\\\\"|\\\\\\"
    "\\)*\")|(\\{0*[[:digit:]]{1,10}\\}\r\n)))?)|(TEXT))|(MIME)))|())"sv;
const std::string_view gSectionMsgTextPattern =
    "^(((((((((HEADER(\\.FIELDS(\\.NOT)? \\((([^(){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+)|(\"(["
    "^\"\\\r\n\x00]|\\\\\"|\\\\\\\\)*\")|(\\{0*[[:digit:]]{1,10}\\}\r\n)))?)|(TEXT))()())"
    "|()))))))"sv;
const std::string_view gSectionHeaderFieldPattern =
    "^((\\))|( (([^(){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+)|(\"([^\"\\\r\n\x00]|\\\\\"|\\\\\\\\"
    ")*\")|(\\{0*[[:digit:]]{1,10}\\}\r\n))))"sv;
const std::string_view gSectionEndPattern =
    "^\\](<(0*[[:digit:]]{1,10})\\.(0*[1-9][[:digit:]]{0,9})>)?"sv;
const std::string_view gSectionEndResponsePattern =
    "^\\](<(0*[[:digit:]]{1,10})>)?"sv;
const std::string_view gListNextPattern =
    "^(( ?)|(\\)))"sv;
const std::string_view gSpaceNumberPattern =
    "^ (0*[[:digit:]]{1,10})"sv;
const std::string_view gSpaceNZNumberPattern =
    "^ (0*[1-9][[:digit:]]{0,9})"sv;
const std::string_view gSpacePattern =
    "^ "sv;
const std::string_view gSpaceOrEndOfLinePattern =
    "^(( )|(\r\n))"sv;
const std::string_view gSpaceDatePattern =
    "^ (([[:digit:]]{1,2}-((Jan)|(Feb)|(Mar)|(Apr)|(May)|(Jun)|(Jul)|(Aug)|(Sep)|(Oct)|(N"
    "ov)|(Dec))-[[:digit:]]{4})|(\"[[:digit:]]{1,2}-((Jan)|(Feb)|(Mar)|(Apr)|(May)|(Jun)|"
    "(Jul)|(Aug)|(Sep)|(Oct)|(Nov)|(Dec))-[[:digit:]]{4}\"))"sv;
const std::string_view gSpaceAtomPattern =
    "^ [^](){ %*\\\"\x00-\x1F\x7F\x80-\xFF]+"sv;
const std::string_view gSpaceSetPattern =
    "^ (((0*[1-9][[:digit:]]{0,9})|\\*)([,:]((0*[1-9][[:digit:]]{0,9})|\\*))*)"sv;
const std::string_view gMailboxHostPattern =
    "^([^@]+)@(.+)"sv;
const std::string_view gIMAPLinePattern =
    "^((\r[^\n{])|([^\r]\n)|[^\r\n{]|(\r?\\{(([[:digit:]]*[^[:digit:]}\r\n])|\\})))*(\r|\n"
    ")?((\\{0*[[:digit:]]{1,10}\\}\r\n)|(\r\n))"sv;

QELRegEx gResponse_TagRegEx;
QELRegEx gResponse_TypeRegEx;
QELRegEx gResp_Text_Code1RegEx;
QELRegEx gResponse_StatusRegEx;
QELRegEx gFLAGSResponseRegEx;
QELRegEx gLISTOrLSUBResponseRegEx;
QELRegEx gSEARCHResponseRegEx;
QELRegEx gSTATUSResponse2RegEx;
QELRegEx gFLAGSFetchResponseRegEx;
QELRegEx gBODYFetchResponseRegEx;
QELRegEx gBODYExtensionRegEx;
QELRegEx gOVIDResponseRegEx;
QELRegEx gCmdRegEx;
QELRegEx gCmdTagRegEx;
QELRegEx gUIDCmdRegEx;
QELRegEx gAUTHENTICATECmdRegEx;
QELRegEx gLISTOrLSUBCmdRegEx;
QELRegEx gSTATUSCmdRegEx;
QELRegEx gSEARCHCmdRegEx;
QELRegEx gSearchKeyRegEx;
QELRegEx gAPPENDCmdRegEx;
QELRegEx gFETCHCmdRegEx;
QELRegEx gFETCHCmdAttRegEx;
QELRegEx gSTORECmdRegEx;
QELRegEx gCOPYCmdRegEx;
QELRegEx gCAPABILITYRegEx;
QELRegEx gSpaceStringRegEx;
QELRegEx gStringRegEx;
QELRegEx gSpaceAStringRegEx;
QELRegEx gAStringRegEx;
QELRegEx gSpaceNStringRegEx;
QELRegEx gNStringRegEx;
QELRegEx gTextRegEx;
QELRegEx gSpaceDate_TimeRegEx;
QELRegEx gCloseParenRegEx;
QELRegEx gSpaceOpenParenRegEx;
QELRegEx gOpenParenRegEx;
QELRegEx gSpaceOpenParenOrNILRegEx;
QELRegEx gSectionPartRegEx;
QELRegEx gSectionMsgTextRegEx;
QELRegEx gSectionHeaderFieldRegEx;
QELRegEx gSectionEndRegEx;
QELRegEx gSectionEndResponseRegEx;
QELRegEx gListNextRegEx;
QELRegEx gSpaceNumberRegEx;
QELRegEx gSpaceNZNumberRegEx;
QELRegEx gSpaceRegEx;
QELRegEx gSpaceOrEndOfLineRegEx;
QELRegEx gSpaceDateRegEx;
QELRegEx gSpaceAtomRegEx;
QELRegEx gSpaceSetRegEx;
QELRegEx gMailboxHostRegEx;
QELRegEx gIMAPLineRegEx;

namespace {

constexpr u32 kPlain = kQELReg_Extended | kQELReg_PEnd;
constexpr u32 kCaseless = kPlain | kQELReg_ICase;

constexpr IMAPPattern kPatterns[kIMAPPatternCount] = {
    {"Response_Tag", &gResponse_TagPattern, &gResponse_TagRegEx, kPlain},
    {"Response_Type", &gResponse_TypePattern, &gResponse_TypeRegEx, kCaseless},
    {"Resp_Text_Code1", &gResp_Text_Code1Pattern, &gResp_Text_Code1RegEx, kCaseless},
    {"Response_Status", &gResponse_StatusPattern, &gResponse_StatusRegEx, kCaseless},
    {"FLAGSResponse", &gFLAGSResponsePattern, &gFLAGSResponseRegEx, kCaseless},
    {"LISTOrLSUBResponse", &gLISTOrLSUBResponsePattern, &gLISTOrLSUBResponseRegEx, kCaseless},
    {"SEARCHResponse", &gSEARCHResponsePattern, &gSEARCHResponseRegEx, kPlain},
    {"STATUSResponse2", &gSTATUSResponse2Pattern, &gSTATUSResponse2RegEx, kCaseless},
    {"FLAGSFetchResponse", &gFLAGSFetchResponsePattern, &gFLAGSFetchResponseRegEx, kCaseless},
    {"BODYFetchResponse", &gBODYFetchResponsePattern, &gBODYFetchResponseRegEx, kCaseless},
    {"BODYExtension", &gBODYExtensionPattern, &gBODYExtensionRegEx, kPlain},
    {"OVIDResponse", &gOVIDResponsePattern, &gOVIDResponseRegEx, kCaseless},
    {"Cmd", &gCmdPattern, &gCmdRegEx, kCaseless},
    {"CmdTag", &gCmdTagPattern, &gCmdTagRegEx, kCaseless},
    {"UIDCmd", &gUIDCmdPattern, &gUIDCmdRegEx, kCaseless},
    {"AUTHENTICATECmd", &gAUTHENTICATECmdPattern, &gAUTHENTICATECmdRegEx, kCaseless},
    {"LISTOrLSUBCmd", &gLISTOrLSUBCmdPattern, &gLISTOrLSUBCmdRegEx, kPlain},
    {"STATUSCmd", &gSTATUSCmdPattern, &gSTATUSCmdRegEx, kCaseless},
    {"SEARCHCmd", &gSEARCHCmdPattern, &gSEARCHCmdRegEx, kCaseless},
    {"SearchKey", &gSearchKeyPattern, &gSearchKeyRegEx, kCaseless},
    {"APPENDCmd", &gAPPENDCmdPattern, &gAPPENDCmdRegEx, kCaseless},
    {"FETCHCmd", &gFETCHCmdPattern, &gFETCHCmdRegEx, kCaseless},
    {"FETCHCmdAtt", &gFETCHCmdAttPattern, &gFETCHCmdAttRegEx, kCaseless},
    {"STORECmd", &gSTORECmdPattern, &gSTORECmdRegEx, kCaseless},
    {"COPYCmd", &gCOPYCmdPattern, &gCOPYCmdRegEx, kPlain},
    {"CAPABILITY", &gCAPABILITYPattern, &gCAPABILITYRegEx, kCaseless},
    {"SpaceString", &gSpaceStringPattern, &gSpaceStringRegEx, kPlain},
    {"String", &gStringPattern, &gStringRegEx, kPlain},
    {"SpaceAString", &gSpaceAStringPattern, &gSpaceAStringRegEx, kPlain},
    {"AString", &gAStringPattern, &gAStringRegEx, kCaseless},
    {"SpaceNString", &gSpaceNStringPattern, &gSpaceNStringRegEx, kCaseless},
    {"NString", &gNStringPattern, &gNStringRegEx, kCaseless},
    {"Text", &gTextPattern, &gTextRegEx, kPlain},
    {"SpaceDate_Time", &gSpaceDate_TimePattern, &gSpaceDate_TimeRegEx, kCaseless},
    {"CloseParen", &gCloseParenPattern, &gCloseParenRegEx, kPlain},
    {"SpaceOpenParen", &gSpaceOpenParenPattern, &gSpaceOpenParenRegEx, kPlain},
    {"OpenParen", &gOpenParenPattern, &gOpenParenRegEx, kPlain},
    {"SpaceOpenParenOrNIL", &gSpaceOpenParenOrNILPattern, &gSpaceOpenParenOrNILRegEx, kCaseless},
    {"SectionPart", &gSectionPartPattern, &gSectionPartRegEx, kCaseless},
    {"SectionMsgText", &gSectionMsgTextPattern, &gSectionMsgTextRegEx, kCaseless},
    {"SectionHeaderField", &gSectionHeaderFieldPattern, &gSectionHeaderFieldRegEx, kPlain},
    {"SectionEnd", &gSectionEndPattern, &gSectionEndRegEx, kPlain},
    {"SectionEndResponse", &gSectionEndResponsePattern, &gSectionEndResponseRegEx, kPlain},
    {"ListNext", &gListNextPattern, &gListNextRegEx, kPlain},
    {"SpaceNumber", &gSpaceNumberPattern, &gSpaceNumberRegEx, kPlain},
    {"SpaceNZNumber", &gSpaceNZNumberPattern, &gSpaceNZNumberRegEx, kPlain},
    {"Space", &gSpacePattern, &gSpaceRegEx, kPlain},
    {"SpaceOrEndOfLine", &gSpaceOrEndOfLinePattern, &gSpaceOrEndOfLineRegEx, kPlain},
    {"SpaceDate", &gSpaceDatePattern, &gSpaceDateRegEx, kCaseless},
    {"SpaceAtom", &gSpaceAtomPattern, &gSpaceAtomRegEx, kPlain},
    {"SpaceSet", &gSpaceSetPattern, &gSpaceSetRegEx, kPlain},
    {"MailboxHost", &gMailboxHostPattern, &gMailboxHostRegEx, kPlain},
    {"IMAPLine", &gIMAPLinePattern, &gIMAPLineRegEx, kPlain},
};

} // namespace

std::span<const IMAPPattern, kIMAPPatternCount> IMAPPatterns()
{
    return std::span<const IMAPPattern, kIMAPPatternCount>(kPatterns);
}

} // namespace QELProxy

namespace {

// A test program may replace the text at `index` (compile order).
std::string_view sText(u32 index)
{
    if (QELProxyIMAPTestPatternText) {
        u32 length = 0;
        if (const char* text = QELProxyIMAPTestPatternText(index, &length); text != nullptr)
            return std::string_view(text, length);
    }
    return *QELProxy::IMAPPatterns()[index].text;
}

} // namespace

QELError QELProxyNewIMAP4InitializePatterns()
{
    for (u32 index = 0; index < QELProxy::kIMAPPatternCount; ++index) {
        const QELProxy::IMAPPattern& pattern = QELProxy::IMAPPatterns()[index];
        const std::string_view text = sText(index);
        QELRegFree(pattern.regex); // a second initialisation keeps nothing
        *pattern.regex = QELRegEx{};
        // Set before compiling: a record whose compilation fails is still
        // handed to QELRegFree by the cleanup, which ignores it.
        pattern.regex->endp = text.data() + text.size();
        const QELError err = QELRegComp(pattern.regex, text.data(), pattern.flags);
        if (IsQELError_Log(err, "ProxyLib error: imap1")) {
            QELProxyNewIMAP4CleanupPatterns();
            return err;
        }
    }
    return kQELError_NoErr;
}

void QELProxyNewIMAP4CleanupPatterns()
{
    for (const QELProxy::IMAPPattern& pattern : QELProxy::IMAPPatterns()) {
        if (pattern.regex->endp == nullptr)
            continue;
        QELRegFree(pattern.regex);
        pattern.regex->endp = nullptr;
    }
}
