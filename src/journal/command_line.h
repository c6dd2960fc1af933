// Splitting a console line into its command word and arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace journal {

// Words are separated by blanks and tabs; a word in double quotes may hold
// blanks, and inside quotes \" and \\ stand for " and \. An unterminated
// quote runs to the end of the line.
std::vector<std::string> SplitCommandLine(std::string_view line);

} // namespace journal
