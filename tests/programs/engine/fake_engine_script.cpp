// Reading the fake engine's script.
#include "programs/engine/fake_engine_script.h"

#include "programs/engine/text_file.h"

#include <charconv>
#include <cmath>
#include <sstream>

namespace qeltest {
namespace {

std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

std::optional<bool> yesNo(const std::string& word)
{
    if (word == "yes")
        return true;
    if (word == "no")
        return false;
    return std::nullopt;
}

template <typename Number>
std::optional<Number> number(const std::string& word)
{
    Number value{};
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size())
        return std::nullopt;
    return value;
}

// One directive into the script; false when it is not understood.
bool apply(const std::vector<std::string>& w, FakeEngineScript& script)
{
    const std::string& key = w[0];
    if (key == "feature" && w.size() == 3) {
        const auto feature = number<std::int32_t>(w[1]);
        const auto answer = yesNo(w[2]);
        if (!feature || !answer)
            return false;
        script.features[*feature] = *answer;
        return true;
    }
    bool* flag = key == "first-run" ? &script.completedFirstRun
                 : key == "mounted" ? &script.diskMounted
                 : key == "compactable" ? &script.diskCompactable
                 : key == "hang-up" ? &script.hangUp
                                      : nullptr;
    if (flag && w.size() == 2) {
        const auto answer = yesNo(w[1]);
        if (answer)
            *flag = *answer;
        return answer.has_value();
    }
    if (key == "delay" && (w.size() == 3 || w.size() == 4)) {
        const auto seconds = number<double>(w[2]);
        const auto nth = w.size() == 4 ? number<unsigned>(w[3]) : std::optional<unsigned>(0);
        if (!seconds || !nth || !(*seconds >= 0) || !std::isfinite(*seconds))
            return false;
        script.delays.push_back({w[1], *nth, *seconds});
        return true;
    }
    if (key == "drop" && (w.size() == 2 || w.size() == 3)) {
        const auto nth = w.size() == 3 ? number<unsigned>(w[2]) : std::optional<unsigned>(0);
        if (!nth)
            return false;
        script.drops.push_back({w[1], *nth, 0});
        return true;
    }
    return false;
}

} // namespace

std::optional<FakeEngineScript> parseFakeEngineScript(std::string_view text, std::string& error)
{
    FakeEngineScript script;
    std::istringstream in{std::string(text)};
    int lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        const std::vector<std::string> w = words(line);
        if (w.empty() || w[0][0] == '#')
            continue;
        if (!apply(w, script)) {
            error = "script line " + std::to_string(lineNumber) + " not understood: " + line;
            return std::nullopt;
        }
    }
    return script;
}

std::optional<FakeEngineScript> loadFakeEngineScript(const std::string& path, std::string& error)
{
    const auto text = readTextFile(path);
    if (!text) {
        error = "cannot read the script " + path;
        return std::nullopt;
    }
    return parseFakeEngineScript(*text, error);
}

} // namespace qeltest
