// pidfd_open and pidfd_send_signal: glibc 2.36's <sys/pidfd.h> declares
// them without C linkage, so C++ includes it through this header.
#pragma once

#include <signal.h>
#include <sys/types.h>

extern "C" {
#include <sys/pidfd.h>
}
