// The application frame: runs a delegate through the platform's launch
// order and ends the run with a status. There is no window system, so
// activation, window levels and scheduled calls are recorded and nothing
// more.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// The callbacks of an application, in the order the frame makes them.
class AppDelegate {
public:
    virtual ~AppDelegate() = default;
    virtual void applicationWillFinishLaunching() {}
    // The files the application was opened with (the command line's paths).
    virtual void applicationOpenFiles(const std::vector<std::string>& /*paths*/) {}
    virtual void applicationDidFinishLaunching() = 0;
    virtual void applicationWillResignActive() {}
};

// Thrown by a service that must end the run at once (a broken test script);
// the frame prints the text and ends with the status.
class RunAbort : public std::runtime_error {
public:
    RunAbort(const std::string& what, int status) : std::runtime_error(what), status(status) {}
    int status;
};

class AppRunner {
public:
    explicit AppRunner(std::string program, std::vector<std::string> openFiles = {});

    // Calls the delegate in launch order, then `eventLoop` when there is one
    // (an application that stays open runs its menu there), and returns the
    // exit status: the one given to exit() or terminate(), 0 when both just
    // return, a RunAbort's status.
    int run(AppDelegate& delegate, const std::function<void()>& eventLoop = {});
    // End the run: with status 0, or with the given one. They never return.
    [[noreturn]] void terminate();
    [[noreturn]] void exit(int status);

    // Recorded no-ops.
    void activateIgnoringOtherApps(bool flag);
    void setKeyWindowLevel(int level);
    // A call scheduled after `delay` seconds in the given run-loop modes.
    void performAfterDelay(std::function<void()> call, double delay, std::vector<std::string> modes);
    // Plays a resign-active event to the delegate (no other application
    // can take the front here).
    void resignActive();
    // Runs the scheduled calls (no run loop does it).
    void runScheduled();

    int activations = 0;
    std::vector<int> windowLevels;
    struct Scheduled {
        std::function<void()> call;
        double delay;
        std::vector<std::string> modes;
    };
    std::vector<Scheduled> scheduled;

private:
    struct Exit {
        int status;
    };

    std::string program_;
    std::vector<std::string> openFiles_;
    AppDelegate* delegate_ = nullptr;
};

} // namespace platform
