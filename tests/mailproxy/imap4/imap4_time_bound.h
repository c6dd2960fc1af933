// The bound of the classic IMAP4 tests that time work linear in what a peer
// sends: well under a second in the default build; the sanitizers make every
// step about twenty times slower, which still tells linear from quadratic.
#pragma once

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
inline constexpr std::chrono::seconds kLinearBound{1};
#endif

} // namespace imap4test
