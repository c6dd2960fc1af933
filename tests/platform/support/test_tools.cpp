// Tool lookup for the test guards: the shared one of tests/support.
#include "platform/support/test_tools.h"

#include "support/external_tool.h"

namespace qeltest {

bool toolAvailable(const std::string& tool)
{
    return HaveProgram(tool);
}

bool toolsRequired()
{
    return ToolsRequired();
}

} // namespace qeltest
