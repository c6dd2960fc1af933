// Build-time test seams of the FETCH response handling: weak, hidden, null
// in the shipped library, defined only by a test program.
#pragma once

#include "mailproxy/common/test_seams.h"

// Non-zero: the proxy's own FETCH response fails with that code before
// anything of it is queued.
QEL_MAIL_TEST_SEAM QELError QELProxyIMAPTestFetchReplyResult(void);

// Non-zero: storing a decrypted message in the cache fails with that code.
QEL_MAIL_TEST_SEAM QELError QELProxyIMAPTestCacheMessageResult(void);

// Non-zero: processing an inbound message fails with that code instead of
// running (no output).
QEL_MAIL_TEST_SEAM QELError QELProxyIMAPTestProcessMessageResult(void);
