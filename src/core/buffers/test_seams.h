// Build-time test seams of the core's buffers. Each hook is a weak, hidden
// declaration with no definition in the library, so in libQELproxy.so it is
// null; only a test program that links the internal archive and defines it
// sees what the hook reports.
#pragma once

#include "QELtypes.h"

#define QEL_CORE_TEST_SEAM extern "C" __attribute__((weak, visibility("hidden")))

// Sees every range a window in wipe mode zeroed, right after zeroing and
// before the memory is released or reused.
QEL_CORE_TEST_SEAM void QELProxyDataTestObserveWipe(const u8* bytes, u64 length);
