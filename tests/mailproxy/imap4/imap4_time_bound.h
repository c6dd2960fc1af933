// The bound of the classic IMAP4 tests that time work linear in what a peer
// sends: well under a second of the thread's own CPU time in the default
// build (CPU time, so that a loaded machine does not fail them); the
// sanitizers make every step about twenty times slower, which still tells
// linear from quadratic.
#pragma once

#include <time.h>

#include <chrono>

// g++ names its sanitizers with macros, clang with __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QEL_IMAP4_TEST_SANITIZED 1
#endif
#endif

namespace imap4test {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || \
    defined(QEL_IMAP4_TEST_SANITIZED)
inline constexpr std::chrono::seconds kLinearBound{20};
#else
inline constexpr std::chrono::seconds kLinearBound{2};
#endif

// The calling thread's CPU time so far.
inline std::chrono::nanoseconds ThreadCPUNow()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace imap4test
