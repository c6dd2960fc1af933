// The mail library's process-wide switches and their parser. The switches
// are read and written relaxed, like the core's number slots: a host may
// set options while messages are being processed. Internal to the library.
#pragma once

#include "QELtypes.h"

#include <atomic>

// Non-zero (the default): a header field that fails to parse as malformed
// (-12567) is dropped while the mail tree is built; 0: it fails the build.
extern std::atomic<i32> gQELMailDeleteMalformedHeaders;

// Non-zero: decryption keeps the encoded message as received as an extra
// part. 0 by default.
extern std::atomic<i32> gQELMailPreserveEncoded;

// 0 (the default): charset homogenisation writes the file name of every
// attachment with a Content-Disposition header again in the preferred
// charset; non-zero: file names stay as they are.
extern std::atomic<i32> gQELMailPreservePartNames;

inline i32 QELMailOption(const std::atomic<i32>& option)
{
    return option.load(std::memory_order_relaxed);
}

// Sets the switches that the option string names ("delete-malformed-headers",
// "preserve-encoded", "preserve-part-names", keys compared ignoring case,
// values read as signed decimal numbers; "key=" stores 0); other keys and
// entries without '=' are ignored. Null is taken as empty. -11999 when the
// working copy cannot be made, else 0. The core hands it every option
// string first (registered from mail_options.cpp). Journal node
// "mail-options" with the value of "delete-malformed-headers".
QELError QELMailSetEsotericOptions(const char* options);
