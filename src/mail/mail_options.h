// The mail library's process-wide switches, read without a lock.
#pragma once

#include "QELtypes.h"

// Non-zero (the default): a header field that fails to parse as malformed
// (-12567) is dropped while the mail tree is built; 0: it fails the build.
extern i32 gQELMailDeleteMalformedHeaders;
