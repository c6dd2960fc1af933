// The calling thread's CPU time, so that time bounds hold on a loaded machine,
// and the bound for work that a quadratic version would take far longer
// over; sanitizers slow everything many times, and a machine loaded past its
// cores (hyperthreads, frequency) makes a thread's CPU second do less work.
#pragma once

#include <time.h>

#include <chrono>

inline std::chrono::nanoseconds ThreadCPUTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QEL_FETCH_TESTS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QEL_FETCH_TESTS_SANITIZED 1
#endif
#endif

#ifdef QEL_FETCH_TESTS_SANITIZED
inline constexpr std::chrono::seconds kMostCPUTime{30};
#else
inline constexpr std::chrono::seconds kMostCPUTime{3};
#endif
