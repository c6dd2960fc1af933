#include "core/text/clock.h"

#include <sys/time.h>

u32 QELGetMilliseconds(void)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<u32>(u64(now.tv_sec) * 1000u + u64(now.tv_usec) / 1000u);
}
