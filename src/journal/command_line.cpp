#include "journal/command_line.h"

namespace journal {

std::vector<std::string> SplitCommandLine(std::string_view line)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        if (at == line.size())
            break;
        std::string word;
        if (line[at] == '"') {
            for (++at; at < line.size() && line[at] != '"'; ++at) {
                if (line[at] == '\\' && at + 1 < line.size() &&
                    (line[at + 1] == '"' || line[at + 1] == '\\'))
                    ++at;
                word.push_back(line[at]);
            }
            ++at; // the closing quote
        } else {
            for (; at < line.size() && line[at] != ' ' && line[at] != '\t'; ++at)
                word.push_back(line[at]);
        }
        words.push_back(std::move(word));
    }
    return words;
}

} // namespace journal
