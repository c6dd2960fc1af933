// Opened iconv descriptors kept per thread. Opening one loads (and closing
// the last one unloads) the converter's shared module, which costs far more
// than a short conversion such as one encoded header word; keeping a few
// idle descriptors makes repeated conversions cheap.
#pragma once

#include <iconv.h>

// A descriptor for the pair in its initial state, or (iconv_t)-1 with errno
// set as iconv_open sets it.
iconv_t QELMailIconvAcquire(const char* target, const char* source);

// Gives a descriptor from QELMailIconvAcquire back for reuse by this thread
// (the oldest idle ones are closed beyond a small number).
void QELMailIconvRelease(iconv_t descriptor, const char* target, const char* source);
