// What the plug-in's engine tests share: the built module loaded as the file
// manager loads it, an instance of it, the fake engine as a "QEL Engine"
// process in the test's own socket folder, and the menus to expect.
#pragma once

#include "platform/engine/engine_test_support.h"
#include "platform/pluginhost/cmhost/context_menu_host.h"

#include <memory>
#include <string>
#include <vector>

namespace plugintest {

using platform::MenuItem;

MenuItem command(const std::string& title, std::int32_t commandID, std::int32_t attributes = 0);
MenuItem separator();
MenuItem mountHeader();
// Encrypt, Sign, Encrypt & Sign, Decrypt/Verify.
std::vector<MenuItem> fileCommands();
// What the host's list holds: the "QEL" submenu of `items`, or nothing.
std::vector<MenuItem> submenuOf(std::vector<MenuItem> items);

class PluginTest : public enginetest::EngineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The fake engine process with a script; the test fails when it cannot start.
    void startEngine(const std::string& script);
    // The host's list after ExamineContext on a selection of these paths
    // (the call must answer 0).
    std::vector<MenuItem> menuFor(const std::vector<std::string>& paths);
    QELError handle(const std::vector<std::string>& paths, std::int32_t commandID);

    std::unique_ptr<platform::ContextMenuModule> module_;
    std::unique_ptr<platform::ContextMenuInstance> instance_;
};

} // namespace plugintest
