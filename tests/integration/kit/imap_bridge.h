// A real IMAP server behind an in-process test host: what the proxy writes
// toward its server goes to the server's socket, and the server's answer up
// to the tagged reply of the command just written (or its continuation
// request) comes back for the host's server script. The answer is awaited
// when the proxy's write ends a command line, so the proxy never reads
// ahead of the server; a line written after a continuation request goes on
// with that command (literal bytes, or IDLE's DONE). Plug it in with
//     host.OnServerWrite([&](std::string_view w) { return bridge.Answer(w); });
// Every wait is bounded (10 s).
#pragma once

#include <string>
#include <string_view>

#include "integration/kit/loopback.h"

namespace qelkit {

class IMAPBridge {
public:
    // Connects to 127.0.0.1:port and reads the greeting.
    explicit IMAPBridge(int port);

    bool ok() const { return fd_.valid() && !greeting_.empty(); }
    const std::string& greeting() const { return greeting_; }

    // A command of the test's own (a whole line, tag first, CRLF added):
    // the server's lines through its tagged reply.
    std::string Command(const std::string& line);
    // The proxy's write; see above.
    std::string Answer(std::string_view written);
    // What the server sends unasked (while a command idles), through the
    // first line that holds `text`; what arrived up to the bound otherwise.
    std::string ReadUntil(std::string_view text);

private:
    // Through the tagged reply of `tag`, or a continuation request.
    std::string ReadReply(const std::string& tag);
    bool Fill();

    UniqueFd fd_;
    std::string pending_;
    std::string continued_; // the tag of a command the server asked to go on
    std::string greeting_;
};

} // namespace qelkit
