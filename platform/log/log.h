// The platform's system log: one line per message, on stderr after the
// program's name, or kept in memory for tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Log {
public:
    virtual ~Log() = default;
    // One message; a line end at its end is dropped (every message is a line).
    virtual void write(std::string_view message) = 0;
};

// "program: message" on stderr.
class StderrLog final : public Log {
public:
    explicit StderrLog(std::string program);
    void write(std::string_view message) override;

private:
    std::string program_;
};

// Keeps every message, without its line end, for tests to read.
class RecordingLog final : public Log {
public:
    void write(std::string_view message) override;
    std::vector<std::string> lines;
};

// The message without one trailing line end.
std::string_view logLineOf(std::string_view message);

} // namespace platform
