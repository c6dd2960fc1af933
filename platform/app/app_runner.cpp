// The application frame's launch order and exits.
#include "platform/app/app_runner.h"

#include <cstdio>

namespace platform {

AppRunner::AppRunner(std::string program, std::vector<std::string> openFiles)
    : program_(std::move(program)), openFiles_(std::move(openFiles))
{
}

int AppRunner::run(AppDelegate& delegate, const std::function<void()>& eventLoop)
{
    delegate_ = &delegate;
    try {
        delegate.applicationWillFinishLaunching();
        if (!openFiles_.empty())
            delegate.applicationOpenFiles(openFiles_);
        delegate.applicationDidFinishLaunching();
        if (eventLoop)
            eventLoop();
    } catch (const Exit& exit) {
        delegate_ = nullptr;
        return exit.status;
    } catch (const RunAbort& abort) {
        delegate_ = nullptr;
        std::fprintf(stderr, "%s: %s\n", program_.c_str(), abort.what());
        return abort.status;
    }
    delegate_ = nullptr;
    return 0;
}

void AppRunner::terminate()
{
    exit(0);
}

void AppRunner::exit(int status)
{
    // Unwinds to run(), so every object of the run is destroyed.
    throw Exit{status};
}

void AppRunner::activateIgnoringOtherApps(bool /*flag*/)
{
    ++activations;
}

void AppRunner::setKeyWindowLevel(int level)
{
    windowLevels.push_back(level);
}

void AppRunner::performAfterDelay(std::function<void()> call, double delay, std::vector<std::string> modes)
{
    scheduled.push_back({std::move(call), delay, std::move(modes)});
}

void AppRunner::resignActive()
{
    if (delegate_)
        delegate_->applicationWillResignActive();
}

void AppRunner::runScheduled()
{
    auto calls = std::move(scheduled);
    scheduled.clear();
    for (auto& s : calls)
        s.call();
}

} // namespace platform
