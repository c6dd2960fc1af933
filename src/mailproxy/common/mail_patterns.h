// The mail layer's line patterns (POSIX extended), compiled once by the
// layer's start for every protocol and freed by its stop. Read-only between
// the two, so any connection thread may match them.
#pragma once

#include "QELproxy.h"

// The rest of a line up to and including CRLF (bare CR and LF inside).
extern QELRegEx gQELProxyMailLineRegEx;
// Folding white space.
extern QELRegEx gQELProxyMailFWSRegEx;
// A line holding one Base64 string or nothing, then CRLF.
extern QELRegEx gQELProxyMailBase64LineRegEx;
// One Base64 string: a padded group, or quads optionally followed by one.
extern QELRegEx gQELProxyMailBase64StringRegEx;
// An empty rest of line.
extern QELRegEx gQELProxyMailEndOfLineRegEx;
// A SASL client line: "*" (cancel), a Base64 string or nothing, then CRLF;
// case-insensitive.
extern QELRegEx gQELProxyMailAUTHBase64LineRegEx;
// The same without the CRLF.
extern QELRegEx gQELProxyMailAUTHBase64StringRegEx;

// One mechanism name after a blank or '=' in a capability line; the SASL
// parser's own pattern, so it has no shared handle.
const QELRegEx* QELProxyMailSASLParameterRegEx();

constexpr u32 kQELProxyMailPatternCount = 8;

// Compiles the eight patterns in order: line, folding white space, Base64
// line, Base64 string, end of line, SASL parameter, AUTH Base64 line, AUTH
// Base64 string. Stops at the first failure and returns it; what was compiled
// stays until QELProxyMailFreePatterns.
QELError QELProxyMailCompilePatterns();
// Frees every compiled pattern; safe for patterns never compiled and twice.
void QELProxyMailFreePatterns();
