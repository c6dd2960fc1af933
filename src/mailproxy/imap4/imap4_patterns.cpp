// The classic IMAP4 proxy's grammar: 54 POSIX extended patterns, each one
// piece of a line (a tag, a command word, a response code, a mailbox name).
// The texts hold NUL, control and 8-bit bytes inside their brackets, so each
// is compiled with its explicit length and never read as a C string. The
// order below is the compile order and the numbering every caller uses.
#include "mailproxy/imap4/imap4_patterns.h"

#include <cstring>

#include "core/entry_guard.h"
#include "mailproxy/imap4/imap4_test_seams.h"

namespace {

// Each text with its byte length (the literal's size without its terminator;
// the bytes inside may be NUL).
constexpr char sResponse_TagPattern[] =
    "^(\\*|\\+|[^]+(){ \x00-\x1f\x7f\x80-\xff%*\\\"]+) ?";
static_assert(sizeof(sResponse_TagPattern) - 1 == 32);
constexpr char sResponse_TypePattern[] =
    "^((((OK)|(NO)|(BAD)|(BYE)) )|(FLAGS)|(LIST)|(LSUB)|(SEARCH)|(STATUS)|(CAPABILITY)|((0*[[:digit:]]{1,10}) (EXISTS|RECENT)\r\n)|((0*[1-9][[:digit:]]{0,9}) (EXPUNGE\r\n|FETCH \\()))";
static_assert(sizeof(sResponse_TypePattern) - 1 == 173);
constexpr char sResp_Text_Code1Pattern[] =
    "^\\[((READ-ONLY)|(READ-WRITE)|(CAPABILITY)|(UIDVALIDITY (0*[0-9][[:digit:]]{0,9}))|(BADCHARSET)|(ALERT)|(PARSE)|(PERMANENTFLAGS \\((((\\\\\\*)|((\\\\Answered)|(\\\\Flagged)|(\\\\Deleted)|(\\\\Seen)|(\\\\Draft)|([^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)|(\\\\[^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)))( ((\\\\\\*)|((\\\\Answered)|(\\\\Flagged)|(\\\\Deleted)|(\\\\Seen)|(\\\\Draft)|([^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)|(\\\\[^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+))))*)?\\))|(TRYCREATE)|(((UIDNEXT)|(UNSEEN)) 0*[1-9][[:digit:]]{0,9})|([^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+( [^]\r\n\x00\x80-\xff]+)?))";
static_assert(sizeof(sResp_Text_Code1Pattern) - 1 == 465);
constexpr char sResp_Text_Code2Pattern[] =
    "^\\] ";
static_assert(sizeof(sResp_Text_Code2Pattern) - 1 == 4);
constexpr char sResponse_StatusPattern[] =
    "^((((OK)|(NO)|(BAD)) ))";
static_assert(sizeof(sResponse_StatusPattern) - 1 == 23);
constexpr char sFLAGSResponsePattern[] =
    "^ \\((((\\\\Answered)|(\\\\Flagged)|(\\\\Deleted)|(\\\\Seen)|(\\\\Draft)|([^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)|(\\\\[^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+))( ((\\\\Answered)|(\\\\Flagged)|(\\\\Deleted)|(\\\\Seen)|(\\\\Draft)|([^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)|(\\\\[^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)))*)?\\)\r\n";
static_assert(sizeof(sFLAGSResponsePattern) - 1 == 225);
constexpr char sLISTOrLSUBResponsePattern[] =
    "^ \\(((\\\\[^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)( (\\\\[^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+))*)?\\) ((\"([^\"\\\r\n\x00\x80-\xff]|\\\\\"|\\\\\\\\)\")|(NIL)) (([^(){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)|(\"([^\"\\\r\n\x00]|\\\\\"|\\\\\\\\)*\")|(\\{0*[[:digit:]]{1,10}\\}\r\n))";
static_assert(sizeof(sLISTOrLSUBResponsePattern) - 1 == 173);
constexpr char sSEARCHResponsePattern[] =
    "^(( (0*[1-9][[:digit:]]{0,9}))*)\r\n";
static_assert(sizeof(sSEARCHResponsePattern) - 1 == 34);
constexpr char sSTATUSResponse2Pattern[] =
    "^ \\((((((MESSAGES)|(RECENT)|(UIDNEXT)|(UIDVALIDITY)|(UNSEEN))) (0*[[:digit:]]{1,10}))( ((((MESSAGES)|(RECENT)|(UIDNEXT)|(UIDVALIDITY)|(UNSEEN))) (0*[[:digit:]]{1,10})))*)?\\)\r\n";
static_assert(sizeof(sSTATUSResponse2Pattern) - 1 == 175);
constexpr char sFLAGSFetchResponsePattern[] =
    "^ \\((((\\\\Recent)|(\\\\Answered)|(\\\\Flagged)|(\\\\Deleted)|(\\\\Seen)|(\\\\Draft)|([^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)|(\\\\[^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+))( ((\\\\Recent)|(\\\\Answered)|(\\\\Flagged)|(\\\\Deleted)|(\\\\Seen)|(\\\\Draft)|([^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)|(\\\\[^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)))*)?\\)";
static_assert(sizeof(sFLAGSFetchResponsePattern) - 1 == 245);
constexpr char sBODYFetchResponsePattern[] =
    "^((\"MESSAGE\" \"RFC822\")|(\"TEXT\")|(\\()|())";
static_assert(sizeof(sBODYFetchResponsePattern) - 1 == 40);
constexpr char sBODYExtensionPattern[] =
    "^((0*[[:digit:]]{1,10})|(\\())";
static_assert(sizeof(sBODYExtensionPattern) - 1 == 29);
constexpr char sOVIDResponsePattern[] =
    "^OK ([\x01-\x09\x0b\x0c\x0e-\x7f]*|([\x00-\x09\x0b\x0c\x0e-\x7f\n]*(\r[\x00-\x09\x0b\x0c\x0e-\x7f\r])?)*)\r\n";
static_assert(sizeof(sOVIDResponsePattern) - 1 == 50);
constexpr char sCmdPattern[] =
    "^([^]+(){ \x00-\x1f\x7f\x80-\xff%*\\\"]+) ((UID)|(FETCH)|(STORE)|(EXPUNGE)|(CAPABILITY)|(NOOP)|(LIST)|(LSUB)|(SELECT)|(STATUS)|(SEARCH)|(SUBSCRIBE)|(UNSUBSCRIBE)|(LOGIN)|(AUTHENTICATE)|(CHECK)|(CLOSE)|(COPY)|(RENAME)|(APPEND)|(CREATE)|(DELETE)|(EXAMINE)|(LOGOUT)|(STARTTLS)|(OVID))";
static_assert(sizeof(sCmdPattern) - 1 == 264);
constexpr char sCmdTagPattern[] =
    "^([^]+(){ \x00-\x1f\x7f\x80-\xff%*\\\"]+)";
static_assert(sizeof(sCmdTagPattern) - 1 == 24);
constexpr char sUIDCmdPattern[] =
    "^ ((((FETCH)|(STORE)((((((()))))))|(SEARCH)(((((())))))|(COPY))))";
static_assert(sizeof(sUIDCmdPattern) - 1 == 65);
constexpr char sAUTHENTICATECmdPattern[] =
    "^ ((PLAIN)|(LOGIN)|(CRAM-MD5)|((NTLM)|(MSN)))(( ((((([[:alpha:][:digit:]+/]{2}==)|([[:alpha:][:digit:]+/]{3}=))|(([[:alpha:][:digit:]+/]{4})+((([[:alpha:][:digit:]+/]{2}==)|([[:alpha:][:digit:]+/]{3}=)))?)))|(\\{0*[[:digit:]]{1,10}\\}\r\n)))|(\r\n))";
static_assert(sizeof(sAUTHENTICATECmdPattern) - 1 == 243);
constexpr char sLISTOrLSUBCmdPattern[] =
    "^ (([^(){ \\\"\x00-\x1f\x7f\x80-\xff]+)|(\"([^\"\\\r\n\x00]|\\\\\"|\\\\\\\\)*\")|(\\{0*[[:digit:]]{1,10}\\}\r\n))";
static_assert(sizeof(sLISTOrLSUBCmdPattern) - 1 == 76);
constexpr char sSTATUSCmdPattern[] =
    "^ \\(((MESSAGES)|(RECENT)|(UIDNEXT)|(UIDVALIDITY)|(UNSEEN))( ((MESSAGES)|(RECENT)|(UIDNEXT)|(UIDVALIDITY)|(UNSEEN)))*\\)\r\n";
static_assert(sizeof(sSTATUSCmdPattern) - 1 == 120);
constexpr char sSEARCHCmdPattern[] =
    "^( CHARSET (([^(){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)|(\"([^\"\\\r\n\x00]|\\\\\"|\\\\\\\\)*\")|(\\{0*[[:digit:]]{1,10}\\}\r\n)))?";
static_assert(sizeof(sSEARCHCmdPattern) - 1 == 89);
constexpr char sSearchKeyPattern[] =
    "^((ALL)|(ANSWERED)|(BCC)|(BEFORE)|(BODY)|(CC)|(DELETED)|(FLAGGED)|(FROM)|(KEYWORD)|(NEW)|(OLD)|(ON)|(RECENT)|(SEEN)|(SINCE)|(SUBJECT)|(TEXT)|(TO)|(UNANSWERED)|(UNDELETED)|(UNFLAGGED)|(UNKEYWORD)|(UNSEEN)|(DRAFT)|(HEADER)|(LARGER)|(NOT)|(OR)|(SENTBEFORE)|(SENTON)|(SENTSINCE)|(SMALLER)|(UID)|(UNDRAFT)|(\\()|(((0*[1-9][[:digit:]]{0,9})|\\*)([,:]((0*[1-9][[:digit:]]{0,9})|\\*))*))";
static_assert(sizeof(sSearchKeyPattern) - 1 == 376);
constexpr char sAPPENDCmdPattern[] =
    "^( \\((((\\\\Answered)|(\\\\Flagged)|(\\\\Deleted)|(\\\\Seen)|(\\\\Draft)|([^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)|(\\\\[^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+))( ((\\\\Answered)|(\\\\Flagged)|(\\\\Deleted)|(\\\\Seen)|(\\\\Draft)|([^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)|(\\\\[^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)))*)?\\))?( \"(( [[:digit:]])|[[:digit:]]{2})-((Jan)|(Feb)|(Mar)|(Apr)|(May)|(Jun)|(Jul)|(Aug)|(Sep)|(Oct)|(Nov)|(Dec))-[[:digit:]]{4} [[:digit:]]{2}:[[:digit:]]{2}:[[:digit:]]{2} [-+][[:digit:]]{4}\")? (\\{0*[[:digit:]]{1,10}\\}\r\n)";
static_assert(sizeof(sAPPENDCmdPattern) - 1 == 444);
constexpr char sFETCHCmdPattern[] =
    "^ (((0*[1-9][[:digit:]]{0,9})|\\*)([,:]((0*[1-9][[:digit:]]{0,9})|\\*))*) ((ALL)|(FULL)|(FAST)|(\\()|())";
static_assert(sizeof(sFETCHCmdPattern) - 1 == 101);
constexpr char sFETCHCmdAttPattern[] =
    "^((ENVELOPE)|(FLAGS)|(INTERNALDATE)|(RFC822(\\.((HEADER)|(SIZE)|(TEXT)))?)|(BODY(STRUCTURE)?)|(UID)|(BODY(\\.PEEK)?\\[))";
static_assert(sizeof(sFETCHCmdAttPattern) - 1 == 117);
constexpr char sSTORECmdPattern[] =
    "^ (((0*[1-9][[:digit:]]{0,9})|\\*)([,:]((0*[1-9][[:digit:]]{0,9})|\\*))*) [-+]?FLAGS(\\.SILENT)? ((\\((((\\\\Answered)|(\\\\Flagged)|(\\\\Deleted)|(\\\\Seen)|(\\\\Draft)|([^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)|(\\\\[^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+))( ((\\\\Answered)|(\\\\Flagged)|(\\\\Deleted)|(\\\\Seen)|(\\\\Draft)|([^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)|(\\\\[^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)))*)?\\))|((\\\\Answered)|(\\\\Flagged)|(\\\\Deleted)|(\\\\Seen)|(\\\\Draft)|([^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)|(\\\\[^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)))\r\n";
static_assert(sizeof(sSTORECmdPattern) - 1 == 427);
constexpr char sCOPYCmdPattern[] =
    "^ (((0*[1-9][[:digit:]]{0,9})|\\*)([,:]((0*[1-9][[:digit:]]{0,9})|\\*))*) (([^(){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)|(\"([^\"\\\r\n\x00]|\\\\\"|\\\\\\\\)*\")|(\\{0*[[:digit:]]{1,10}\\}\r\n))";
static_assert(sizeof(sCOPYCmdPattern) - 1 == 148);
constexpr char sCAPABILITYPattern[] =
    "^ (((AUTH=)?[^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+ )*IMAP4rev1( (AUTH=)?[^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)*)";
static_assert(sizeof(sCAPABILITYPattern) - 1 == 77);
constexpr char sUIDVALIDITYStatusAttributePattern[] =
    "UIDVALIDITY (0*[[:digit:]]{1,10})";
static_assert(sizeof(sUIDVALIDITYStatusAttributePattern) - 1 == 33);
constexpr char sSpaceStringPattern[] =
    "^ ((\"([^\"\\\r\n\x00]|\\\\\"|\\\\\\\\)*\")|(\\{0*[[:digit:]]{1,10}\\}\r\n)|())";
static_assert(sizeof(sSpaceStringPattern) - 1 == 59);
constexpr char sStringPattern[] =
    "^((\"([^\"\\\r\n\x00]|\\\\\"|\\\\\\\\)*\")|(\\{0*[[:digit:]]{1,10}\\}\r\n)|())";
static_assert(sizeof(sStringPattern) - 1 == 58);
constexpr char sSpaceAStringPattern[] =
    "^ (([^(){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)|(\"([^\"\\\r\n\x00]|\\\\\"|\\\\\\\\)*\")|(\\{0*[[:digit:]]{1,10}\\}\r\n))";
static_assert(sizeof(sSpaceAStringPattern) - 1 == 78);
constexpr char sSpaceNStringPattern[] =
    "^ ((NIL)|(\"([^\"\\\r\n\x00]|\\\\\"|\\\\\\\\)*\")|(\\{0*[[:digit:]]{1,10}\\}\r\n))";
static_assert(sizeof(sSpaceNStringPattern) - 1 == 62);
constexpr char sNStringPattern[] =
    "^((NIL)|(\"([^\"\\\r\n\x00]|\\\\\"|\\\\\\\\)*\")|(\\{0*[[:digit:]]{1,10}\\}\r\n))";
static_assert(sizeof(sNStringPattern) - 1 == 61);
constexpr char sTextPattern[] =
    "^[^\r\n\x00\x80-\xff]+";
static_assert(sizeof(sTextPattern) - 1 == 11);
constexpr char sSpaceDate_TimePattern[] =
    "^ \"[ [:digit:]][[:digit:]]-((Jan)|(Feb)|(Mar)|(Apr)|(May)|(Jun)|(Jul)|(Aug)|(Sep)|(Oct)|(Nov)|(Dec))-[[:digit:]]{4} [[:digit:]]{2}:[[:digit:]]{2}:[[:digit:]]{2} [-+][[:digit:]]{4}\"";
static_assert(sizeof(sSpaceDate_TimePattern) - 1 == 180);
constexpr char sCloseParenPattern[] =
    "^\\)";
static_assert(sizeof(sCloseParenPattern) - 1 == 3);
constexpr char sSpaceOpenParenPattern[] =
    "^ \\(";
static_assert(sizeof(sSpaceOpenParenPattern) - 1 == 4);
constexpr char sOpenParenPattern[] =
    "^\\(";
static_assert(sizeof(sOpenParenPattern) - 1 == 3);
constexpr char sSpaceOpenParenOrNILPattern[] =
    "^ ((\\()|(NIL))";
static_assert(sizeof(sSpaceOpenParenOrNILPattern) - 1 == 14);
constexpr char sSectionPartPattern[] =
    "^((0*[1-9][[:digit:]]{0,9})(\\.(0*[1-9][[:digit:]]{0,9}))*)((\\.(((HEADER(\\.FIELDS(\\.NOT)? \\((([^(){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)|(\"([^\"\\\r\n\x00]|\\\\\"|\\\\\\\\)*\")|(\\{0*[[:digit:]]{1,10}\\}\r\n)))?)|(TEXT))|(MIME)))|())";
static_assert(sizeof(sSectionPartPattern) - 1 == 191);
constexpr char sSectionMsgTextPattern[] =
    "^(((((((((HEADER(\\.FIELDS(\\.NOT)? \\((([^(){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)|(\"([^\"\\\r\n\x00]|\\\\\"|\\\\\\\\)*\")|(\\{0*[[:digit:]]{1,10}\\}\r\n)))?)|(TEXT))()())|()))))))";
static_assert(sizeof(sSectionMsgTextPattern) - 1 == 137);
constexpr char sSectionHeaderFieldPattern[] =
    "^((\\))|( (([^(){ %*\\\"\x00-\x1f\x7f\x80-\xff]+)|(\"([^\"\\\r\n\x00]|\\\\\"|\\\\\\\\)*\")|(\\{0*[[:digit:]]{1,10}\\}\r\n))))";
static_assert(sizeof(sSectionHeaderFieldPattern) - 1 == 87);
constexpr char sSectionEndPattern[] =
    "^\\](<(0*[[:digit:]]{1,10})\\.(0*[1-9][[:digit:]]{0,9})>)?";
static_assert(sizeof(sSectionEndPattern) - 1 == 56);
constexpr char sSectionEndResponsePattern[] =
    "^\\](<(0*[[:digit:]]{1,10})>)?";
static_assert(sizeof(sSectionEndResponsePattern) - 1 == 29);
constexpr char sListNextPattern[] =
    "^(( ?)|(\\)))";
static_assert(sizeof(sListNextPattern) - 1 == 12);
constexpr char sSpaceNumberPattern[] =
    "^ (0*[[:digit:]]{1,10})";
static_assert(sizeof(sSpaceNumberPattern) - 1 == 23);
constexpr char sSpaceNZNumberPattern[] =
    "^ (0*[1-9][[:digit:]]{0,9})";
static_assert(sizeof(sSpaceNZNumberPattern) - 1 == 27);
constexpr char sSpacePattern[] =
    "^ ";
static_assert(sizeof(sSpacePattern) - 1 == 2);
constexpr char sSpaceOrEndOfLinePattern[] =
    "^(( )|(\r\n))";
static_assert(sizeof(sSpaceOrEndOfLinePattern) - 1 == 11);
constexpr char sSpaceDatePattern[] =
    "^ (([[:digit:]]{1,2}-((Jan)|(Feb)|(Mar)|(Apr)|(May)|(Jun)|(Jul)|(Aug)|(Sep)|(Oct)|(Nov)|(Dec))-[[:digit:]]{4})|(\"[[:digit:]]{1,2}-((Jan)|(Feb)|(Mar)|(Apr)|(May)|(Jun)|(Jul)|(Aug)|(Sep)|(Oct)|(Nov)|(Dec))-[[:digit:]]{4}\"))";
static_assert(sizeof(sSpaceDatePattern) - 1 == 221);
constexpr char sSpaceAtomPattern[] =
    "^ [^](){ %*\\\"\x00-\x1f\x7f\x80-\xff]+";
static_assert(sizeof(sSpaceAtomPattern) - 1 == 22);
constexpr char sSpaceSetPattern[] =
    "^ (((0*[1-9][[:digit:]]{0,9})|\\*)([,:]((0*[1-9][[:digit:]]{0,9})|\\*))*)";
static_assert(sizeof(sSpaceSetPattern) - 1 == 71);
constexpr char sMailboxHostPattern[] =
    "^([^@]+)@(.+)";
static_assert(sizeof(sMailboxHostPattern) - 1 == 13);
constexpr char sIMAPLinePattern[] =
    "^((\r[^\n{])|([^\r]\n)|[^\r\n{]|(\r?\\{(([[:digit:]]*[^[:digit:]}\r\n])|\\})))*(\r|\n)?((\\{0*[[:digit:]]{1,10}\\}\r\n)|(\r\n))";
static_assert(sizeof(sIMAPLinePattern) - 1 == 108);

constexpr u32 kSensitive = kQELReg_Extended | kQELReg_PEnd;
constexpr u32 kInsensitive = kSensitive | kQELReg_ICase;

struct PatternText {
    const char* text;
    u32 length;
    u32 flags;
};

#define QEL_IMAP4_TEXT(name, flags) {name, sizeof(name) - 1, flags}

// By number, from 1.
constexpr PatternText kTexts[kQELProxyIMAP4PatternCount] = {
    QEL_IMAP4_TEXT(sResponse_TagPattern, kSensitive),
    QEL_IMAP4_TEXT(sResponse_TypePattern, kInsensitive),
    QEL_IMAP4_TEXT(sResp_Text_Code1Pattern, kInsensitive),
    QEL_IMAP4_TEXT(sResp_Text_Code2Pattern, kSensitive),
    QEL_IMAP4_TEXT(sResponse_StatusPattern, kInsensitive),
    QEL_IMAP4_TEXT(sFLAGSResponsePattern, kInsensitive),
    QEL_IMAP4_TEXT(sLISTOrLSUBResponsePattern, kInsensitive),
    QEL_IMAP4_TEXT(sSEARCHResponsePattern, kSensitive),
    QEL_IMAP4_TEXT(sSTATUSResponse2Pattern, kInsensitive),
    QEL_IMAP4_TEXT(sFLAGSFetchResponsePattern, kInsensitive),
    QEL_IMAP4_TEXT(sBODYFetchResponsePattern, kInsensitive),
    QEL_IMAP4_TEXT(sBODYExtensionPattern, kSensitive),
    QEL_IMAP4_TEXT(sOVIDResponsePattern, kInsensitive),
    QEL_IMAP4_TEXT(sCmdPattern, kInsensitive),
    QEL_IMAP4_TEXT(sCmdTagPattern, kInsensitive),
    QEL_IMAP4_TEXT(sUIDCmdPattern, kInsensitive),
    QEL_IMAP4_TEXT(sAUTHENTICATECmdPattern, kInsensitive),
    QEL_IMAP4_TEXT(sLISTOrLSUBCmdPattern, kSensitive),
    QEL_IMAP4_TEXT(sSTATUSCmdPattern, kInsensitive),
    QEL_IMAP4_TEXT(sSEARCHCmdPattern, kInsensitive),
    QEL_IMAP4_TEXT(sSearchKeyPattern, kInsensitive),
    QEL_IMAP4_TEXT(sAPPENDCmdPattern, kInsensitive),
    QEL_IMAP4_TEXT(sFETCHCmdPattern, kInsensitive),
    QEL_IMAP4_TEXT(sFETCHCmdAttPattern, kInsensitive),
    QEL_IMAP4_TEXT(sSTORECmdPattern, kInsensitive),
    QEL_IMAP4_TEXT(sCOPYCmdPattern, kSensitive),
    QEL_IMAP4_TEXT(sCAPABILITYPattern, kInsensitive),
    QEL_IMAP4_TEXT(sUIDVALIDITYStatusAttributePattern, kInsensitive),
    QEL_IMAP4_TEXT(sSpaceStringPattern, kSensitive),
    QEL_IMAP4_TEXT(sStringPattern, kSensitive),
    QEL_IMAP4_TEXT(sSpaceAStringPattern, kSensitive),
    QEL_IMAP4_TEXT(sSpaceNStringPattern, kInsensitive),
    QEL_IMAP4_TEXT(sNStringPattern, kInsensitive),
    QEL_IMAP4_TEXT(sTextPattern, kSensitive),
    QEL_IMAP4_TEXT(sSpaceDate_TimePattern, kInsensitive),
    QEL_IMAP4_TEXT(sCloseParenPattern, kSensitive),
    QEL_IMAP4_TEXT(sSpaceOpenParenPattern, kSensitive),
    QEL_IMAP4_TEXT(sOpenParenPattern, kSensitive),
    QEL_IMAP4_TEXT(sSpaceOpenParenOrNILPattern, kInsensitive),
    QEL_IMAP4_TEXT(sSectionPartPattern, kInsensitive),
    QEL_IMAP4_TEXT(sSectionMsgTextPattern, kInsensitive),
    QEL_IMAP4_TEXT(sSectionHeaderFieldPattern, kSensitive),
    QEL_IMAP4_TEXT(sSectionEndPattern, kSensitive),
    QEL_IMAP4_TEXT(sSectionEndResponsePattern, kSensitive),
    QEL_IMAP4_TEXT(sListNextPattern, kSensitive),
    QEL_IMAP4_TEXT(sSpaceNumberPattern, kSensitive),
    QEL_IMAP4_TEXT(sSpaceNZNumberPattern, kSensitive),
    QEL_IMAP4_TEXT(sSpacePattern, kSensitive),
    QEL_IMAP4_TEXT(sSpaceOrEndOfLinePattern, kSensitive),
    QEL_IMAP4_TEXT(sSpaceDatePattern, kInsensitive),
    QEL_IMAP4_TEXT(sSpaceAtomPattern, kSensitive),
    QEL_IMAP4_TEXT(sSpaceSetPattern, kSensitive),
    QEL_IMAP4_TEXT(sMailboxHostPattern, kSensitive),
    QEL_IMAP4_TEXT(sIMAPLinePattern, kSensitive),
};

#undef QEL_IMAP4_TEXT

QELRegEx sRegEx[kQELProxyIMAP4PatternCount];

QELError sCompile(u32 number)
{
    PatternText text = kTexts[number - 1];
    if (QELProxyIMAP4TestPatternText) {
        if (const char* replaced = QELProxyIMAP4TestPatternText(number)) {
            text.text = replaced;
            text.length = static_cast<u32>(std::strlen(replaced));
        }
    }
    QELRegEx& regex = sRegEx[number - 1];
    QELRegFree(&regex);
    regex = QELRegEx{};
    regex.endp = text.text + text.length;
    return QELRegComp(&regex, text.text, text.flags);
}

void sFreeAll()
{
    for (QELRegEx& regex : sRegEx) {
        QELRegFree(&regex);
        regex = QELRegEx{};
    }
}

QELError sCompileAll()
{
    for (u32 number = 1; number <= kQELProxyIMAP4PatternCount; ++number) {
        const QELError err = sCompile(number);
        if (err != kQELError_NoErr) {
            sFreeAll();
            return err;
        }
    }
    return kQELError_NoErr;
}

} // namespace

const QELRegEx* QELProxyIMAP4Pattern(u32 number)
{
    if (number < 1 || number > kQELProxyIMAP4PatternCount)
        return nullptr;
    return &sRegEx[number - 1];
}

u32 QELProxyIMAP4PatternLength(u32 number)
{
    if (number < 1 || number > kQELProxyIMAP4PatternCount)
        return 0;
    return kTexts[number - 1].length;
}

u32 QELProxyIMAP4PatternFlags(u32 number)
{
    if (number < 1 || number > kQELProxyIMAP4PatternCount)
        return 0;
    return kTexts[number - 1].flags;
}

QELError QELProxyIMAP4Init()
{
    return qel::Guarded(kQELError_OutOfMemory, [] { return sCompileAll(); });
}

QELError QELProxyIMAP4Cleanup()
{
    sFreeAll();
    return kQELError_NoErr;
}
