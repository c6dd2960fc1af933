// Build-time test seams of the mail layer. Each hook is a weak, hidden
// declaration with no definition in the library, so in libQELproxy.so it is
// null and the real path runs; only a test program that links the internal
// archive and defines a hook replaces that path. No run-time switch exists in
// the shipped library.
#pragma once

#include "QELsdk.h"
#include "core/buffers/byte_window.h"

#define QEL_MAIL_TEST_SEAM extern "C" __attribute__((weak, visibility("hidden")))

// Replaces the layer's call of QELGetHostName; same contract.
QEL_MAIL_TEST_SEAM QELError QELProxyMailTestGetHostName(char* buffer, u32 size);

// Replaces QELProxyDataSetMaxBufferSize when the maximum message size is set.
QEL_MAIL_TEST_SEAM QELError QELProxyMailTestSetWindowMaximum(QELProxyData* window, u64 maximum);

// Non-zero: the copy of a host's extra option list fails with that code.
QEL_MAIL_TEST_SEAM QELError QELProxyMailTestOptionListBuildResult(void);

// Non-zero: pattern `index` (0 to 7, in compile order) fails with that code
// instead of being compiled.
QEL_MAIL_TEST_SEAM QELError QELProxyMailTestPatternResult(u32 index);

// Sees every cookie copy just before it is freed (after it was wiped).
QEL_MAIL_TEST_SEAM void QELProxyMailTestObserveCookieFree(const u8* cookie, u32 length);

// Sees every decoded login response just before it is freed (after it was
// wiped).
QEL_MAIL_TEST_SEAM void QELProxyMailTestObserveLoginDecodeFree(const u8* bytes, u32 length);

// The layer's clock (mailproxy/common/mail_clock.h): replace the millisecond
// reading (QELGetMilliseconds) and the seconds (QELGetTime).
QEL_MAIL_TEST_SEAM u32 QELProxyMailTestMilliseconds(void);
QEL_MAIL_TEST_SEAM QELTime QELProxyMailTestSeconds(void);

// True: every match of the mail layer asks the engine for all of a pattern's
// registers, not only those its spec reads (what reading fewer saves).
QEL_MAIL_TEST_SEAM bool QELProxyMailTestAskAllRegisters(void);
