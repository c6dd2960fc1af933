// Guards for tests that need an outside tool or root. A missing tool skips
// the test, or fails it when QEL_REQUIRE_TOOLS is set (./dev test sets it),
// so a green run means the test really ran. The lookup is the shared one of
// tests/support/external_tool.h; these test programs are labelled as a whole
// (tests/platform/CMakeLists.txt), so the guard asks for no suite name.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace qeltest {

// True when `tool` (an absolute path, or a name looked up on PATH) can run.
bool toolAvailable(const std::string& tool);
bool toolsRequired();

} // namespace qeltest

#define QEL_NEED_TOOL(tool)                                                                     \
    do {                                                                                        \
        if (!::qeltest::toolAvailable(tool)) {                                                  \
            if (::qeltest::toolsRequired())                                                     \
                FAIL() << "missing tool: " << (tool);                                           \
            GTEST_SKIP() << "missing tool: " << (tool);                                         \
        }                                                                                       \
    } while (0)

#define QEL_NEED_ROOT()                                                                         \
    do {                                                                                        \
        if (::geteuid() != 0)                                                                   \
            GTEST_SKIP() << "needs root";                                                       \
    } while (0)
