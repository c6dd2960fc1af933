// The calling thread's CPU time, so that time bounds hold on a loaded machine.
#pragma once

#include <time.h>

#include <chrono>

inline std::chrono::nanoseconds ThreadCPUTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}
