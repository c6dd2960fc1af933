// The SMTP proxy's command and reply patterns: 18 PCRE2 patterns with named
// groups, compiled once by QELProxySMTPInit (QELproxy.h) and only read
// afterwards, so every connection thread may match them at once. Each ends
// with its own CR LF and cannot run over one, so a read of one line through
// QELProxyMailMatchPCREReadLine consumes exactly that line.
#pragma once

#include "QELproxy.h"
#include "core/buffers/pattern_match.h"

// The patterns by number, in the order they are compiled.
enum : u32 {
    kQELProxySMTPPattern_Greeting = 1,        // a 220 line
    kQELProxySMTPPattern_EHLOExtension = 2,   // more, keyword, params
    kQELProxySMTPPattern_EHLOFirstLine = 3,   // more
    kQELProxySMTPPattern_ReplyContinued = 4,  // more
    kQELProxySMTPPattern_ReplyLast = 5,       // noMore
    kQELProxySMTPPattern_Command = 6,         // code "i:1", below
    kQELProxySMTPPattern_RCPTArgument = 7,    // postmaster, mailbox, parameters
    kQELProxySMTPPattern_MAILArgument = 8,    // mailbox, parameters
    kQELProxySMTPPattern_DATARest = 9,
    kQELProxySMTPPattern_RSETRest = 10,
    kQELProxySMTPPattern_NOOPRest = 11,
    kQELProxySMTPPattern_QUITRest = 12,
    kQELProxySMTPPattern_GatewayCookie = 13,  // cookie
    kQELProxySMTPPattern_AUTHRest = 14,       // mechanism "i:2", below; base64
    kQELProxySMTPPattern_STARTTLSRest = 15,
    kQELProxySMTPPattern_EHLORest = 16,       // domain
    kQELProxySMTPPattern_HELORest = 17,       // domain
    kQELProxySMTPPattern_OVIDRest = 18,
};
constexpr u32 kQELProxySMTPPatternCount = 18;

// What "i:1" reads from the command pattern.
enum : u32 {
    kQELProxySMTPCommand_RCPT = 1,
    kQELProxySMTPCommand_MAIL = 2,
    kQELProxySMTPCommand_DATA = 3,
    kQELProxySMTPCommand_RSET = 4,
    kQELProxySMTPCommand_NOOP = 5,
    kQELProxySMTPCommand_QUIT = 6,
    kQELProxySMTPCommand_AUTH = 7,
    kQELProxySMTPCommand_STARTTLS = 8,
    kQELProxySMTPCommand_EHLO = 9,
    kQELProxySMTPCommand_HELO = 10,
    kQELProxySMTPCommand_OVID = 11,
};

// What "i:2" reads from the rest of AUTH.
enum : u32 {
    kQELProxySMTPAUTH_PLAIN = 2,
    kQELProxySMTPAUTH_LOGIN = 3,
    kQELProxySMTPAUTH_CRAMMD5 = 4,
    kQELProxySMTPAUTH_NTLM = 5,
    kQELProxySMTPAUTH_MSN = 6,
    kQELProxySMTPAUTH_Other = 7,
};

// Pattern `number` (1 to 18), null for any other number. Its code is null
// outside QELProxySMTPInit .. QELProxySMTPCleanup.
const QELProxyPCRERegEx* QELProxySMTPPattern(u32 number);
