// The IMAP4b grammar: 53 POSIX extended patterns by which every client
// command and server response is read at a side's cursor. Their capture-group
// numbers are the proxy's command and response kinds (imap_kinds.h), and every
// reader names the groups it wants by number, so a text must never change
// without its readers.
//
// Each text has an explicit length (several bracket expressions hold the byte
// 0x00) and is compiled with the explicit-end flag, ignoring case where the
// grammar's keywords may come in either case. The records are written only by
// the two routines below and read without a lock by every connection thread.
#pragma once

#include <span>
#include <string_view>

#include "QELproxy.h"

namespace QELProxy {

// The texts.
extern const std::string_view gResponse_TagPattern;
extern const std::string_view gResponse_TypePattern;
extern const std::string_view gResp_Text_Code1Pattern;
extern const std::string_view gResponse_StatusPattern;
extern const std::string_view gFLAGSResponsePattern;
extern const std::string_view gLISTOrLSUBResponsePattern;
extern const std::string_view gSEARCHResponsePattern;
extern const std::string_view gSTATUSResponse2Pattern;
extern const std::string_view gFLAGSFetchResponsePattern;
extern const std::string_view gBODYFetchResponsePattern;
extern const std::string_view gBODYExtensionPattern;
extern const std::string_view gOVIDResponsePattern;
extern const std::string_view gCmdPattern;
extern const std::string_view gCmdTagPattern;
extern const std::string_view gUIDCmdPattern;
extern const std::string_view gAUTHENTICATECmdPattern;
extern const std::string_view gLISTOrLSUBCmdPattern;
extern const std::string_view gSTATUSCmdPattern;
extern const std::string_view gSEARCHCmdPattern;
extern const std::string_view gSearchKeyPattern;
extern const std::string_view gAPPENDCmdPattern;
extern const std::string_view gFETCHCmdPattern;
extern const std::string_view gFETCHCmdAttPattern;
extern const std::string_view gSTORECmdPattern;
extern const std::string_view gCOPYCmdPattern;
extern const std::string_view gCAPABILITYPattern;
extern const std::string_view gSpaceStringPattern;
extern const std::string_view gStringPattern;
extern const std::string_view gSpaceAStringPattern;
extern const std::string_view gAStringPattern;
extern const std::string_view gSpaceNStringPattern;
extern const std::string_view gNStringPattern;
extern const std::string_view gTextPattern;
extern const std::string_view gSpaceDate_TimePattern;
extern const std::string_view gCloseParenPattern;
extern const std::string_view gSpaceOpenParenPattern;
extern const std::string_view gOpenParenPattern;
extern const std::string_view gSpaceOpenParenOrNILPattern;
extern const std::string_view gSectionPartPattern;
extern const std::string_view gSectionMsgTextPattern;
extern const std::string_view gSectionHeaderFieldPattern;
extern const std::string_view gSectionEndPattern;
extern const std::string_view gSectionEndResponsePattern;
extern const std::string_view gListNextPattern;
extern const std::string_view gSpaceNumberPattern;
extern const std::string_view gSpaceNZNumberPattern;
extern const std::string_view gSpacePattern;
extern const std::string_view gSpaceOrEndOfLinePattern;
extern const std::string_view gSpaceDatePattern;
extern const std::string_view gSpaceAtomPattern;
extern const std::string_view gSpaceSetPattern;
extern const std::string_view gMailboxHostPattern;
extern const std::string_view gIMAPLinePattern;

// The compiled records; a record counts as compiled while its end pointer is
// set.
extern QELRegEx gResponse_TagRegEx;
extern QELRegEx gResponse_TypeRegEx;
extern QELRegEx gResp_Text_Code1RegEx;
extern QELRegEx gResponse_StatusRegEx;
extern QELRegEx gFLAGSResponseRegEx;
extern QELRegEx gLISTOrLSUBResponseRegEx;
extern QELRegEx gSEARCHResponseRegEx;
extern QELRegEx gSTATUSResponse2RegEx;
extern QELRegEx gFLAGSFetchResponseRegEx;
extern QELRegEx gBODYFetchResponseRegEx;
extern QELRegEx gBODYExtensionRegEx;
extern QELRegEx gOVIDResponseRegEx;
extern QELRegEx gCmdRegEx;
extern QELRegEx gCmdTagRegEx;
extern QELRegEx gUIDCmdRegEx;
extern QELRegEx gAUTHENTICATECmdRegEx;
extern QELRegEx gLISTOrLSUBCmdRegEx;
extern QELRegEx gSTATUSCmdRegEx;
extern QELRegEx gSEARCHCmdRegEx;
extern QELRegEx gSearchKeyRegEx;
extern QELRegEx gAPPENDCmdRegEx;
extern QELRegEx gFETCHCmdRegEx;
extern QELRegEx gFETCHCmdAttRegEx;
extern QELRegEx gSTORECmdRegEx;
extern QELRegEx gCOPYCmdRegEx;
extern QELRegEx gCAPABILITYRegEx;
extern QELRegEx gSpaceStringRegEx;
extern QELRegEx gStringRegEx;
extern QELRegEx gSpaceAStringRegEx;
extern QELRegEx gAStringRegEx;
extern QELRegEx gSpaceNStringRegEx;
extern QELRegEx gNStringRegEx;
extern QELRegEx gTextRegEx;
extern QELRegEx gSpaceDate_TimeRegEx;
extern QELRegEx gCloseParenRegEx;
extern QELRegEx gSpaceOpenParenRegEx;
extern QELRegEx gOpenParenRegEx;
extern QELRegEx gSpaceOpenParenOrNILRegEx;
extern QELRegEx gSectionPartRegEx;
extern QELRegEx gSectionMsgTextRegEx;
extern QELRegEx gSectionHeaderFieldRegEx;
extern QELRegEx gSectionEndRegEx;
extern QELRegEx gSectionEndResponseRegEx;
extern QELRegEx gListNextRegEx;
extern QELRegEx gSpaceNumberRegEx;
extern QELRegEx gSpaceNZNumberRegEx;
extern QELRegEx gSpaceRegEx;
extern QELRegEx gSpaceOrEndOfLineRegEx;
extern QELRegEx gSpaceDateRegEx;
extern QELRegEx gSpaceAtomRegEx;
extern QELRegEx gSpaceSetRegEx;
extern QELRegEx gMailboxHostRegEx;
extern QELRegEx gIMAPLineRegEx;

// One pattern of the set: its name, text, record and compile flags
// (kQELReg_Extended | kQELReg_PEnd, with kQELReg_ICase for the caseless ones).
struct IMAPPattern {
    const char* name;
    const std::string_view* text;
    QELRegEx* regex;
    u32 flags;
};

constexpr u32 kIMAPPatternCount = 53;

// The set in compile order.
std::span<const IMAPPattern, kIMAPPatternCount> IMAPPatterns();

} // namespace QELProxy

// Compiles the set in order, each record's end pointer set before its
// compilation. At the first failure: the journal note "ProxyLib error: imap1",
// everything compiled so far freed, and the engine's error returned (-12550 to
// -12539, -11999 without memory).
QELError QELProxyNewIMAP4InitializePatterns();
// Frees every record whose end pointer is set and clears it; any number of
// times, also after a partial or no initialisation.
void QELProxyNewIMAP4CleanupPatterns();
