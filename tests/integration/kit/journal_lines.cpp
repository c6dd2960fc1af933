// Journal lines of the scripted peers, and bounded polling.
#include "integration/kit/journal_lines.h"

#include <thread>

namespace qelkit {

std::string HexOf(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::vector<std::string> LinesWith(const std::string& journal, const std::string& key,
                                   const std::string& value)
{
    const std::string wanted = "\"" + key + "\": \"" + value + "\"";
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < journal.size()) {
        size_t end = journal.find('\n', at);
        if (end == std::string::npos)
            end = journal.size();
        std::string line = journal.substr(at, end - at);
        if (line.find(wanted) != std::string::npos)
            lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

std::vector<std::string> Events(const std::string& journal, const std::string& event)
{
    return LinesWith(journal, "event", event);
}

std::string Field(const std::string& line, const std::string& key)
{
    const std::string start = "\"" + key + "\": \"";
    const size_t at = line.find(start);
    if (at == std::string::npos)
        return {};
    std::string value;
    for (size_t i = at + start.size(); i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size())
            ++i;
        value += line[i];
    }
    return value;
}

size_t Count(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

::testing::AssertionResult WaitFor(const std::string& what, const std::function<bool()>& ready,
                                   const std::function<std::string()>& shown,
                                   std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return ::testing::AssertionFailure() << "not within the deadline: " << what << "\n"
                                                 << shown();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ::testing::AssertionSuccess();
}

} // namespace qelkit
