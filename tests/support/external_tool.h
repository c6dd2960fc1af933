// External programs in tests (gpg, gpgsm, openssl, iconv, Python): finding
// them, running them, and what a test does when one is missing.
//
// A test that runs an external program says so first, in its body or in its
// fixture's SetUp():
//     QEL_REQUIRE_PROGRAMS("gpg", "gpgconf");
// A missing program skips the test, or fails it with the missing names when
// the environment sets QEL_REQUIRE_TOOLS=1 (./dev test, and so CI, does): a
// green run means the test ran. Such tests live in a suite whose name ends in
// "Interop" (or in a *_interop test folder); ctest labels those "interop"
// (cmake/QELTests.cmake), and the macro fails a test placed anywhere else.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace qeltest {

// Debian's Python with its modules; another python3 may come first on PATH.
inline constexpr const char* kPython = "/usr/bin/python3";

// True when `program` can be run: a name holding '/' as it is, any other
// name found on PATH.
bool HaveProgram(std::string_view program);

// True when QEL_REQUIRE_TOOLS is set to anything but "" or "0".
bool ToolsRequired();

struct ProgramCheck {
    std::string missing;   // "gpg, gpgsm", or "" when all are there
    std::string misplaced; // why the calling test is in the wrong suite, or ""
    bool required = false; // a missing program fails the test
};
ProgramCheck CheckPrograms(std::initializer_list<std::string_view> programs);

// Runs `command` through the shell with `input` on its standard input and
// collects its standard output. Returns the exit status (-1 when it could
// not be run).
int RunTool(const std::string& command, const std::string& input, std::string& output);

// Runs a Python program (given as text) with kPython the same way.
int RunPython(const std::string& program, const std::string& input, std::string& output);

// A private folder under TMPDIR (or the system's), removed with everything in
// it at the end. The name stays short: gpg-agent puts its socket there.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Empty when the folder could not be made.
    const std::string& Path() const { return path_; }
    std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

} // namespace qeltest

#define QEL_REQUIRE_PROGRAMS(...)                                                          \
    do {                                                                                   \
        const ::qeltest::ProgramCheck qelCheck_ = ::qeltest::CheckPrograms({__VA_ARGS__}); \
        if (!qelCheck_.misplaced.empty())                                                  \
            FAIL() << qelCheck_.misplaced;                                                 \
        if (!qelCheck_.missing.empty()) {                                                  \
            if (qelCheck_.required)                                                        \
                FAIL() << "missing programs: " << qelCheck_.missing                        \
                       << " (QEL_REQUIRE_TOOLS is set)";                                   \
            GTEST_SKIP() << "not installed: " << qelCheck_.missing;                        \
        }                                                                                  \
    } while (false)
