// A protocol's table of PCRE2 patterns, compiled together at the service's
// initialisation: all of them or none.
#pragma once

#include "QELproxy.h"
#include "core/buffers/pattern_match.h"

struct QELProxyMailPCRETableEntry {
    const char* text;
    u32 options; // PCRE2 compile options
};

// A test's replacement of pattern `number` (from 1), or null for its own.
using QELProxyMailPCRETextSeam = const char* (*)(u32 number);

// Compiles `count` records from the entries in order (a seam, when given,
// may replace a text). The first failure (-12577) frees every record and
// is returned.
QELError QELProxyMailCompilePCRETable(const QELProxyMailPCRETableEntry* entries,
                                      QELProxyPCRERegEx* records, u32 count,
                                      QELProxyMailPCRETextSeam seam);
// Frees every record; safe for records never compiled.
void QELProxyMailFreePCRETable(QELProxyPCRERegEx* records, u32 count);
