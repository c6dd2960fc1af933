// The POP3 proxy's command and reply patterns: 24 PCRE2 patterns with named
// groups, compiled once by the POP3 row's init and only read afterwards, so
// every connection thread may match them at once. Each ends with its own
// CR LF, so a read through QELProxyMailMatchPCREReadLine takes one line.
#pragma once

#include "QELproxy.h"
#include "core/buffers/pattern_match.h"

// The patterns by number, in the order they are compiled.
enum : u32 {
    kQELProxyPOP3Pattern_SingleLine = 1,     // a status line of the server
    kQELProxyPOP3Pattern_Command = 2,        // code "i:1", below
    kQELProxyPOP3Pattern_RETR = 3,           // msgNumber
    kQELProxyPOP3Pattern_DELE = 4,           // msgNumber
    kQELProxyPOP3Pattern_TOP = 5,            // msgNumber, lineCount
    kQELProxyPOP3Pattern_UIDL = 6,           // msgNumber (optional)
    kQELProxyPOP3Pattern_STAT = 7,
    kQELProxyPOP3Pattern_LIST = 8,           // msgNumber (optional)
    kQELProxyPOP3Pattern_QUIT = 9,
    kQELProxyPOP3Pattern_NOOP = 10,
    kQELProxyPOP3Pattern_RSET = 11,
    kQELProxyPOP3Pattern_USER = 12,          // name
    kQELProxyPOP3Pattern_PASS = 13,          // the whole line; password
    kQELProxyPOP3Pattern_APOP = 14,          // user, digest
    kQELProxyPOP3Pattern_CAPA = 15,
    kQELProxyPOP3Pattern_AUTH = 16,          // authList, mechanism "i:5", b64
    kQELProxyPOP3Pattern_STLS = 17,
    kQELProxyPOP3Pattern_OVID = 18,
    kQELProxyPOP3Pattern_Capability = 19,    // endOfData, sasls, skip
    kQELProxyPOP3Pattern_SASLMechanisms = 20, // endOfData, sasl
    kQELProxyPOP3Pattern_OVIDReply = 21,     // cookie
    kQELProxyPOP3Pattern_UIDLLine = 22,      // msgNumber, uid, endOfData
    kQELProxyPOP3Pattern_LISTLine = 23,      // msgNumber, msgSize, endOfData
    kQELProxyPOP3Pattern_STATReply = 24,     // msgCount
};
constexpr u32 kQELProxyPOP3PatternCount = 24;

// What "i:1" reads from the command pattern.
enum : u32 {
    kQELProxyPOP3Command_RETR = 1,
    kQELProxyPOP3Command_DELE = 2,
    kQELProxyPOP3Command_TOP = 3,
    kQELProxyPOP3Command_UIDL = 4,
    kQELProxyPOP3Command_STAT = 5,
    kQELProxyPOP3Command_LIST = 6,
    kQELProxyPOP3Command_USER = 7,
    kQELProxyPOP3Command_PASS = 8,
    kQELProxyPOP3Command_QUIT = 9,
    kQELProxyPOP3Command_APOP = 10,
    kQELProxyPOP3Command_CAPA = 11,
    kQELProxyPOP3Command_AUTH = 12,
    kQELProxyPOP3Command_STLS = 13,
    kQELProxyPOP3Command_NOOP = 14,
    kQELProxyPOP3Command_RSET = 15,
    kQELProxyPOP3Command_OVID = 16,
};

// What "i:5" reads from the arguments of AUTH.
enum : u32 {
    kQELProxyPOP3AUTH_PLAIN = 5,
    kQELProxyPOP3AUTH_LOGIN = 6,
    kQELProxyPOP3AUTH_CRAMMD5 = 7,
    kQELProxyPOP3AUTH_NTLM = 8,
    kQELProxyPOP3AUTH_MSN = 9,
    kQELProxyPOP3AUTH_Other = 10,
};

// Pattern `number` (1 to 24), null for any other number. Its code is null
// outside QELProxyPOP3Init .. QELProxyPOP3Cleanup.
const QELProxyPCRERegEx* QELProxyPOP3Pattern(u32 number);

// Compiles the 24 patterns in order; the first failure (-12577) frees all of
// them and is returned.
QELError QELProxyPOP3Init();
// Frees every pattern; safe for patterns never compiled.
QELError QELProxyPOP3Cleanup();
