// Runs a command-line tool (python3, iconv) on bytes and captures what it
// writes, so that codecs can be checked against independent implementations.
#pragma once

#include <string>

namespace qeltest {

// True when `program` can be found on PATH.
bool HaveProgram(const char* program);

// Runs `command` through the shell with `input` on its standard input and
// collects its standard output. Returns the exit status (-1 when it could
// not be run).
int RunTool(const std::string& command, const std::string& input, std::string& output);

// Runs a Python 3 program (given as text) the same way.
int RunPython(const std::string& program, const std::string& input, std::string& output);

} // namespace qeltest
