// Matching commands and replies inside buffers and taking the pieces a
// protocol needs out of the match by a short string of conversions.
//
// Two engines: the POSIX-style one behind QELRegComp/QELRegExec (mail lines,
// the IMAP grammars) and PCRE2 (the SMTP and POP3 patterns, which use named
// groups). Compiled patterns are made at initialisation and only read
// afterwards, so any number of connections may match them at once.
#pragma once

#include "QELproxy.h"

#include <cstdarg>

struct QELProxyContext;
struct QELProxyData;
struct pcre2_real_code_8;

// QELProxyMailMatch, one matched range, is public (QELproxy.h): offsets
// refer to `source`, the buffer given to QELProxyRegMatchBuffer or a
// QELProxyData window (relative to its data start).

// The record behind a %h conversion begins with this function; the rest of
// the record is the handler's. It receives the pairs (and may move pair 0's
// end, which line readers take as their new cursor), the group N, the
// position of the 'h' in the spec and the arguments after the record. A
// non-zero result ends the parse with that code.
using QELProxyRegMatchHandlerProc = QELError (*)(void* source, u32 nmatch, QELRegMatch* pairs,
                                                 u32 group, const char* spec, va_list args,
                                                 void* record);
struct QELProxyRegMatchHandler {
    QELProxyRegMatchHandlerProc handler;
};

// Fills outputs from a match array by a spec of conversions "%" [N] letter:
//   m  QELProxyMailMatch*: group N exactly
//   i  QELProxyMailMatch*: the first group from N on that took part
//   h  a handler record (above)
//   *  nothing: skips group N
// Without N a conversion takes the group after the previous one's, starting
// at 0. -12000 for any other character, a group at or beyond nmatch or a
// null output. A null spec does nothing.
QELError QELProxyRegParseMatches(void* source, u32 nmatch, QELRegMatch* pairs, const char* spec,
                                 va_list outs);

// How many registers a match read by `spec` needs from a pattern with `nsub`
// groups: group 0 alone for a null or empty spec or one naming group 0 only,
// every group for a spec with an "i" item (or one the parse will refuse),
// else one more than the highest group named. Asking the engine for fewer
// registers spares its subexpression pass; the groups read are the same.
u32 QELProxyRegSpecRegisters(const char* spec, u32 nsub);

// Matches buffer[start, end) (offsets stay relative to buffer) and fills the
// spec's outputs; -11974 when it does not match, -11999 without memory.
QELError QELProxyRegMatchBuffer(QELProxyContext* context, const u8* buffer, u32 end, u32 start,
                                const QELRegEx* regex, u16 eflags, const char* spec, ...);
QELError QELProxyRegMatchBufferv(QELProxyContext* context, const u8* buffer, u32 end, u32 start,
                                 const QELRegEx* regex, u16 eflags, const char* spec,
                                 va_list outs);

// A PCRE2 pattern, static in its user: the user sets the text, compiling
// sets the rest. pcre2_match uses the JIT code compiled into it by itself.
struct QELProxyPCRERegEx {
    const char* pattern;
    pcre2_real_code_8* code;
    int vectorSize; // 3 * (capturing groups + 1)
};

// Compiles (PCRE2 compile options) and JIT-compiles the pattern into the
// record; -12577 with a critical log entry when it does not compile.
QELError QELProxyCompilePCRERegEx(const char* pattern, u32 options, QELProxyPCRERegEx* record);
// Releases the compiled pattern; safe on a record never compiled.
void QELProxyCleanupPCRERegEx(QELProxyPCRERegEx* record);

// Fills outputs from a PCRE2 result: `ovector` as pcre2_get_ovector_pointer
// gives it, `count` pcre2_match's positive result, both for a subject that
// started at the window's cursor. `pairs` holds (spec, output) pairs ended
// by a null spec; a spec is a letter, ':' and a group or '*' (group 0):
//   i:N     QELProxyMailMatch*: the first group from N on that took part
//   m:name  QELProxyMailMatch*: the named group
//   b:name  u8*: 1 when the named group took part, else 0 (null: skipped)
// Offsets come out relative to the window's data start. -12000 for a bad
// spec, -12596 for a name the pattern does not define (both logged).
QELError QELProxyPCREParseMatches(QELProxyData* source, const QELProxyPCRERegEx* regex,
                                  const size_t* ovector, int count, va_list pairs);

// The text of a result code of the POSIX-style engine (other codes: the
// crypto layer's text). -12000 for no buffer; -11998 when the text was cut.
QELError QELRegExGetErrorString(QELError code, u32 size, char* buffer);
