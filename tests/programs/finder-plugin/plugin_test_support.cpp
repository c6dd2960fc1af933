// The plug-in's test fixture and expected menus.
#include "programs/finder-plugin/plugin_test_support.h"

namespace plugintest {

MenuItem command(const std::string& title, std::int32_t commandID, std::int32_t attributes)
{
    return {title, commandID, attributes, std::nullopt};
}

MenuItem separator()
{
    return command("", 0, kQELMenuItemAttrSeparator);
}

MenuItem mountHeader()
{
    return command("Mount", 0, kQELMenuItemAttrSectionHeader);
}

std::vector<MenuItem> fileCommands()
{
    return {command("Encrypt", 1), command("Sign", 2), command("Encrypt & Sign", 3), command("Decrypt/Verify", 4)};
}

std::vector<MenuItem> submenuOf(std::vector<MenuItem> items)
{
    if (items.empty())
        return {};
    return {MenuItem{"QEL", 0, 0, std::move(items)}};
}

void PluginTest::SetUp()
{
    std::string error;
    module_ = platform::ContextMenuModule::load(QEL_TEST_CONTEXT_MODULE, error);
    ASSERT_TRUE(module_) << error;
    instance_ = platform::ContextMenuInstance::create(*module_, error);
    ASSERT_TRUE(instance_) << error;
    QELPlugInHostSetBundleIdentifier("com.apple.finder");
}

void PluginTest::TearDown()
{
    instance_.reset();
    module_.reset();
    QELPlugInHostSetBundleIdentifier(nullptr);
    EngineTest::TearDown();
}

void PluginTest::startEngine(const std::string& script)
{
    startEngineProcess(QEL_TEST_FAKE_ENGINE, script);
}

std::vector<MenuItem> PluginTest::menuFor(const std::vector<std::string>& paths)
{
    platform::OwnedDesc selection = platform::selectionOfPaths(paths);
    QELError status = -1;
    auto menu = instance_->examine(selection.get(), status);
    EXPECT_EQ(status, 0);
    return menu;
}

QELError PluginTest::handle(const std::vector<std::string>& paths, std::int32_t commandID)
{
    platform::OwnedDesc selection = platform::selectionOfPaths(paths);
    return instance_->handle(selection.get(), commandID);
}

} // namespace plugintest
