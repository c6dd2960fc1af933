// The tmux session of the terminal tests.
#include "platform/support/tmux_session.h"

#include "platform/support/run_command.h"

#include <chrono>
#include <thread>
#include <unistd.h>

namespace qeltest {

TmuxSession::TmuxSession(const std::string& name, const std::string& command)
    : socket_(name + "-" + std::to_string(::getpid()))
{
    runCommand({"tmux", "-L", socket_, "new-session", "-d", "-x", "200", "-y", "50", command});
}

TmuxSession::~TmuxSession()
{
    runCommand({"tmux", "-L", socket_, "kill-server"});
}

std::string TmuxSession::screen()
{
    return runCommand({"tmux", "-L", socket_, "capture-pane", "-p", "-J"}).output;
}

void TmuxSession::type(const std::string& text)
{
    runCommand({"tmux", "-L", socket_, "send-keys", "-l", text});
    runCommand({"tmux", "-L", socket_, "send-keys", "Enter"});
}

bool TmuxSession::waitFor(const std::string& text, int times)
{
    for (int i = 0; i < 300; ++i) {
        const std::string shown = screen();
        int found = 0;
        for (size_t at = shown.find(text); at != std::string::npos; at = shown.find(text, at + 1))
            ++found;
        if (found >= times)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace qeltest
