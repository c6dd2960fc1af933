// The system clock (CLOCK_MONOTONIC, nanosleep) and the fake clock.
#include "platform/processes/clock.h"

#include <cerrno>
#include <ctime>

namespace platform {

std::chrono::nanoseconds SystemClock::now() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

void SystemClock::sleep(std::chrono::duration<double> duration)
{
    if (duration.count() <= 0)
        return;
    const auto total = std::chrono::duration_cast<std::chrono::nanoseconds>(duration);
    timespec rest{static_cast<time_t>(total.count() / 1000000000),
                  static_cast<long>(total.count() % 1000000000)};
    while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

void FakeClock::sleep(std::chrono::duration<double> duration)
{
    sleeps.push_back(duration);
    now_ += std::chrono::duration_cast<std::chrono::nanoseconds>(duration);
    if (onSleep)
        onSleep();
}

} // namespace platform
