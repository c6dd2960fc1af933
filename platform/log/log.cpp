// The stderr and recording logs.
#include "platform/log/log.h"

#include <cstdio>

namespace platform {

std::string_view logLineOf(std::string_view message)
{
    if (!message.empty() && message.back() == '\n')
        message.remove_suffix(1);
    return message;
}

StderrLog::StderrLog(std::string program) : program_(std::move(program)) {}

void StderrLog::write(std::string_view message)
{
    // One write per line, so lines of two processes do not interleave.
    std::string line = program_ + ": ";
    line += logLineOf(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void RecordingLog::write(std::string_view message)
{
    lines.emplace_back(logLineOf(message));
}

} // namespace platform
