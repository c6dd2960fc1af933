// What the session knows of the client command that runs now: whether its
// tagged completion already reached the client, and what of it went toward
// the server, so that a failure can be answered once and never leave half a
// command in front of the next one.
#pragma once

#include <cstdint>
#include <string>

namespace QELProxy {

struct RunningCommand {
    std::string tag;            // the client's tag; empty between commands
    bool answered = false;      // its tagged completion went to the client
    bool lineDone = false;      // its client line was read through its final CRLF
    bool sentWhole = false;     // the whole command went to the server, flushed
    bool wroteOut = false;      // some of its bytes may have left toward the server
    uint32_t outputAtStart = 0; // bytes waiting toward the server when it started
    uint64_t queued = 0;        // bytes it queued toward the server

    void Start(const std::string& clientTag, uint32_t pendingToServer)
    {
        *this = RunningCommand{};
        tag = clientTag;
        outputAtStart = pendingToServer;
    }
};

} // namespace QELProxy
