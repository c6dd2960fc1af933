// Reading an option string "key=value; key=value; ...": the entries and
// their numbers, shared by the core's tuning options and the mail
// library's switches so that both read one string the same way.
#pragma once

#include "QELtypes.h"

// Calls visit(key, value, user) for each entry of `options`, a writable
// NUL-terminated copy that is cut in place: entries end at ';', and an
// entry is split at its first '=' (one without '=' is skipped). White space
// is skipped at the start of the key only, so a key with trailing blanks
// matches nothing. An empty last entry ends the string.
void QELProxyVisitOptionEntries(char* options, void (*visit)(const char* key, const char* value, void* user),
                                void* user);

// A value as a signed decimal number: leading white space and a sign, then
// digits up to the first other character (none: 0); outside 32 bits it
// saturates.
i32 QELProxyOptionNumber(const char* value);
