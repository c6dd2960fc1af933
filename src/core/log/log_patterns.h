// The two log-format patterns (a buffer conversion "%b"/"%#b", and one printf
// conversion), compiled by the first library initialisation and freed by the
// last cleanup. Both are called under the library mutex.
#pragma once

#include "QELproxy.h"

// 0, or the compile error of the first pattern that fails (nothing is left
// compiled then).
QELError QELProxyCompileLogPatterns();
void QELProxyFreeLogPatterns();

// The buffer-conversion pattern while the library is initialised, else null.
const QELRegEx* QELProxyBufferFormatSpecifierRegEx();
