// A terminal for tests that type at a program: a tmux server on a socket of
// the test's own, ended with it.
#pragma once

#include <string>

namespace qeltest {

class TmuxSession {
public:
    // Runs the shell command in a detached session; `name` begins the
    // socket's name (the test's pid follows).
    TmuxSession(const std::string& name, const std::string& command);
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    std::string screen();
    // Types the text as it is, then Enter.
    void type(const std::string& text);
    // Waits (bounded, 15 s) until the screen shows the text `times` times.
    bool waitFor(const std::string& text, int times = 1);

private:
    std::string socket_;
};

} // namespace qeltest
