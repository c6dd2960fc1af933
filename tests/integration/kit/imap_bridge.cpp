#include "integration/kit/imap_bridge.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <utility>

namespace qelkit {

namespace {

constexpr int kWaitMs = 10000;

// The count of a literal header ending `line` ("{n}" CRLF), else -1.
long sLiteralCount(std::string_view line)
{
    if (line.size() < 5 || line.substr(line.size() - 3) != "}\r\n")
        return -1;
    const size_t open = line.rfind('{');
    if (open == std::string_view::npos)
        return -1;
    return std::strtol(std::string(line.substr(open + 1)).c_str(), nullptr, 10);
}

} // namespace

IMAPBridge::IMAPBridge(int port) : fd_(ConnectTo(port))
{
    if (!fd_.valid())
        return;
    while (pending_.find("\r\n") == std::string::npos)
        if (!Fill())
            return;
    const size_t end = pending_.find("\r\n") + 2;
    greeting_ = pending_.substr(0, end);
    pending_.erase(0, end);
}

bool IMAPBridge::Fill()
{
    pollfd entry{fd_.get(), POLLIN, 0};
    if (::poll(&entry, 1, kWaitMs) <= 0)
        return false;
    char chunk[16384];
    const ssize_t got = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    if (got <= 0)
        return false;
    pending_.append(chunk, static_cast<size_t>(got));
    return true;
}

std::string IMAPBridge::ReadReply(const std::string& tag)
{
    size_t at = 0;
    for (;;) {
        const size_t eol = pending_.find("\r\n", at);
        if (eol == std::string::npos) {
            if (!Fill())
                break;
            continue;
        }
        const std::string_view line = std::string_view(pending_).substr(at, eol + 2 - at);
        const long literal = sLiteralCount(line);
        if (literal >= 0) {
            // The literal's bytes, then the line goes on.
            while (pending_.size() < eol + 2 + static_cast<size_t>(literal))
                if (!Fill())
                    return std::exchange(pending_, std::string());
            at = eol + 2 + static_cast<size_t>(literal);
            continue;
        }
        const bool last = line.substr(0, tag.size() + 1) == tag + " " ||
                          line.substr(0, 2) == "+ ";
        at = eol + 2;
        if (last) {
            continued_ = line.substr(0, 2) == "+ " ? tag : std::string();
            std::string reply = pending_.substr(0, at);
            pending_.erase(0, at);
            return reply;
        }
    }
    return std::exchange(pending_, std::string());
}

std::string IMAPBridge::Command(const std::string& line)
{
    if (!SendAll(fd_.get(), line + "\r\n"))
        return "";
    return ReadReply(line.substr(0, line.find(' ')));
}

std::string IMAPBridge::Answer(std::string_view written)
{
    if (!SendAll(fd_.get(), written))
        return "";
    if (written.size() < 2 || written.substr(written.size() - 2) != "\r\n")
        return ""; // a command's first part: the rest follows
    if (!continued_.empty())
        return ReadReply(std::exchange(continued_, std::string()));
    // The tag of the command line the write ends.
    const size_t start = written.rfind("\r\n", written.size() - 3);
    const std::string_view line =
        written.substr(start == std::string_view::npos ? 0 : start + 2);
    return ReadReply(std::string(line.substr(0, line.find(' '))));
}

std::string IMAPBridge::ReadUntil(std::string_view text)
{
    for (size_t from = 0;;) {
        const size_t found = pending_.find(text, from);
        const size_t eol = found == std::string::npos ? std::string::npos
                                                      : pending_.find("\r\n", found);
        if (eol != std::string::npos) {
            std::string lines = pending_.substr(0, eol + 2);
            pending_.erase(0, eol + 2);
            return lines;
        }
        // Found but not yet ended: look there again once more arrived.
        if (found != std::string::npos)
            from = found;
        else
            from = pending_.size() > text.size() ? pending_.size() - text.size() : 0;
        if (!Fill())
            return std::exchange(pending_, std::string());
    }
}

} // namespace qelkit
