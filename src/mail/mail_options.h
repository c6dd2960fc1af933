// The mail library's process-wide switches, read without a lock.
#pragma once

#include "QELtypes.h"

// Non-zero (the default): a header field that fails to parse as malformed
// (-12567) is dropped while the mail tree is built; 0: it fails the build.
extern i32 gQELMailDeleteMalformedHeaders;

// 0 (the default): charset homogenisation writes the file name of every
// attachment with a Content-Disposition header again in the preferred
// charset; non-zero: file names stay as they are.
extern i32 gQELMailPreservePartNames;
