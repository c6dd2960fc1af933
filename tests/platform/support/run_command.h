// Running an outside tool from a test: argv, optional standard input, the
// output captured, bounded in time.
#pragma once

#include <string>
#include <vector>

namespace qeltest {

struct CommandResult {
    int status = -1; // exit status; -1 when it could not run or did not end in time
    std::string output; // standard output and error together
};

CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input = {}, int timeoutSeconds = 60);
// The text as one word of a POSIX shell, in single quotes.
std::string shellQuoted(const std::string& text);

} // namespace qeltest
