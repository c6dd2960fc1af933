// Time for waits: a monotonic clock and a sleeper, real or fake, so that
// waits of seconds run in no time in unit tests.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time since an arbitrary start.
    virtual std::chrono::nanoseconds now() const = 0;
    // Blocks the calling thread for the duration.
    virtual void sleep(std::chrono::duration<double> duration) = 0;
};

class SystemClock final : public Clock {
public:
    std::chrono::nanoseconds now() const override;
    void sleep(std::chrono::duration<double> duration) override;
};

// Time moves only when someone sleeps; each sleep is recorded and then
// handed to `onSleep`, where a test lets the world change.
class FakeClock final : public Clock {
public:
    std::chrono::nanoseconds now() const override { return now_; }
    void sleep(std::chrono::duration<double> duration) override;

    std::vector<std::chrono::duration<double>> sleeps;
    std::function<void()> onSleep;

private:
    std::chrono::nanoseconds now_{0};
};

} // namespace platform
