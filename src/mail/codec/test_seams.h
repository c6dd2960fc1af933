// Build-time test seams of the mail library. Each hook is a weak, hidden
// declaration with no definition in the library: in libQELproxy.so it
// resolves to null and nothing is called. Only a program that links the
// internal static library and defines the hook (the mail tests) sees the
// calls, so no run-time switch exists in the shipped library.
#pragma once

#define QEL_MAIL_TEST_SEAM extern "C" __attribute__((weak, visibility("hidden")))

// Called with every (target, source) pair of names a converter is asked
// for, before it is opened.
QEL_MAIL_TEST_SEAM void QELMailTestObserveIconvPair(const char* target, const char* source);
