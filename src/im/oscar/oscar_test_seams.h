// Build-time test seams of the IM layer. Each hook is a weak, hidden
// declaration with no definition in the library: in libQELproxy.so it
// resolves to null and the real path runs; only a program that links the
// internal static library and defines the hook (the IM tests) changes it.
#pragma once

#include <pthread.h>

#include "QELproxy.h"

struct QELProxyContext;

#define QEL_IM_TEST_SEAM extern "C" __attribute__((weak, visibility("hidden")))

// Called before a chain mutex is locked or created; a non-zero result is
// returned as the POSIX call's result and the call is not made.
QEL_IM_TEST_SEAM int QELimTestChainMutexLock(pthread_mutex_t* mutex);
QEL_IM_TEST_SEAM int QELimTestChainMutexCreate(pthread_mutex_t* mutex);

// May stand in for one command of the loop: true when it did, with the
// command's result in *result.
QEL_IM_TEST_SEAM bool QELimTestHandleClientCommand(QELProxyContext* context, QELError* result);

// The longest a key-exchange driver waits for the peer's proxy, in ms, in
// place of the built-in bound.
QEL_IM_TEST_SEAM u32 QELimTestKeyExchangeWaitMs();
