// POSIX extended regular expressions behind QELRegComp, QELRegExec and
// QELRegFree (declared in QELproxy.h, where the flags are).
//
// The engine is glibc's GNU interface: patterns of explicit length may hold
// NUL bytes, matching runs inside an explicit range of a buffer with "^" and
// "$" anchored at the range's ends, and both compile and match run under a
// thread-local "C" locale, so bytes 0x80-0xFF and character classes mean the
// same whatever locale the host set. The whole match is the leftmost-longest
// one; between alternatives of equal length the earlier one wins.
//
// A compiled pattern is only read by matching, so any number of threads may
// match it at once (the engine serialises the calls on one pattern).
#pragma once

#include "QELproxy.h"
