// Reading a line that must match a PCRE2 pattern with named groups (the SMTP
// and POP3 command and reply patterns).
#pragma once

#include "QELproxy.h"
#include "core/buffers/pattern_match.h"

struct QELProxyMailContext;

// Reads until a CR LF follows the cursor of `side` (1 the client's window,
// any other value the server's) and runs the pattern over that one line,
// from the cursor up to and including its CR LF, so one call never consumes
// more than one line even when more are buffered. Then the (spec, output)
// pairs after the record, ended by a null spec, are filled as
// QELProxyPCREParseMatches does, and the cursor moves past the whole match.
// -11974 when the line does not match (the cursor stays), -11999 without
// memory for the match data, -12596 (logged critical) when PCRE2 fails
// otherwise. A match refused for JIT stack space runs once more without JIT.
QELError QELProxyMailMatchPCREReadLine(QELProxyMailContext* mail, u8 side,
                                       const QELProxyPCRERegEx* regex, ...);
