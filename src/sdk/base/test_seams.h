// Build-time test seams of the crypto layer. Each hook is a weak, hidden
// declaration with no definition in the library: in libQELsdk.so it resolves
// to null and the real path runs. Only a program that links the internal
// static library and defines the hook (the sdk tests) replaces the path, so
// no run-time switch exists in the shipped library.
#pragma once

#include <cstddef>

#define QEL_TEST_SEAM extern "C" __attribute__((weak, visibility("hidden")))

// Called with every range the layer wipes, before it is wiped.
QEL_TEST_SEAM void QELsdkTestObserveCleanse(const void* data, size_t length);

// Replaces RAND_priv_bytes; returns 1 on success like it.
QEL_TEST_SEAM int QELsdkTestRandomBytes(unsigned char* buffer, int count);

// Replaces gethostname; same contract.
QEL_TEST_SEAM int QELsdkTestGetHostName(char* name, size_t length);

// Returns non-zero to make the next option builder fail as if out of memory.
QEL_TEST_SEAM int QELsdkTestFailOptionAllocation(void);
