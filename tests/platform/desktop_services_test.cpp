// The desktop stand-ins of the flow: scripted and terminal answers, the
// strings file, the application frame's order and the workspace.
#include "platform/app/app_runner.h"
#include "platform/localizer/localizer.h"
#include "platform/processes/fake_process_table.h"
#include "platform/support/helper_processes.h"
#include "platform/ui/user_interface.h"
#include "platform/workspace/workspace.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using Line = platform::ScriptedUserInterface::Line;

TEST(ScriptedUserInterface, AnswersAndTranscript)
{
    auto transcript = std::make_shared<std::ostringstream>();
    platform::ScriptedUserInterface ui({{"panel", "Title", "Later"}, {"alert", "Quit these", "Cancel"}, {"open", "Pick", "/x"}},
                                       transcript);
    EXPECT_EQ(ui.runAlertPanel("Title", "Body", "Now", "Later"), 0);
    EXPECT_EQ(ui.runAlert({"Quit these", "    Mail\n    iChat", {"Continue", "Cancel"}, "installer.tiff"}), 1001);
    EXPECT_EQ(ui.runOpenPanel({.title = "Pick"}, "/home", ""), "/x");
    EXPECT_EQ(transcript->str(),
              "panel\ntitle: Title\nmessage: Body\nbuttons: Now | Later\nanswer: Later\n\n"
              "alert\nmessage: Quit these\ninfo:     Mail\\n    iChat\nbuttons: Continue | Cancel\nicon: installer.tiff\n"
              "answer: Cancel\n\nopen\ntitle: Pick\nstart: /home \nanswer: /x\n\n");
}

TEST(ScriptedUserInterface, AnyMismatchEndsTheRunWithStatusTwo)
{
    struct Case {
        const char* what;
        std::vector<Line> script;
    };
    const Case cases[] = {
        {"another kind", {{"panel", "Quit these", "Continue"}}},
        {"another text", {{"alert", "Quit those", "Continue"}}},
        {"a button the alert lacks", {{"alert", "Quit these", "Upgrade"}}},
        {"no line left", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ScriptedUserInterface ui(c.script, nullptr);
        try {
            ui.runAlert({"Quit these", "", {"Continue", "Cancel"}, ""});
            ADD_FAILURE() << "no abort";
        } catch (const platform::RunAbort& abort) {
            EXPECT_EQ(abort.status, 2);
            EXPECT_NE(std::string(abort.what()).find("Quit"), std::string::npos) << abort.what();
        }
    }
    qeltest::TempFolder folder;
    std::ofstream(folder.file("script")) << "# answers\n\nalert\tQuit these\tContinue\nalert only two fields\n";
    EXPECT_THROW(platform::ScriptedUserInterface::readScript(folder.file("script")), platform::RunAbort);
    EXPECT_THROW(platform::ScriptedUserInterface::readScript(folder.file("missing")), platform::RunAbort);
}

TEST(TerminalUserInterface, NumberedButtonsAskAgainUntilOneIsChosen)
{
    std::istringstream in("7\n\nx\n2\n1\n");
    std::ostringstream out;
    platform::TerminalUserInterface ui(in, out);
    EXPECT_EQ(ui.runAlert({"Quit these", "    Mail", {"Continue", "Cancel"}, "installer.tiff"}), 1001);
    EXPECT_EQ(ui.runAlertPanel("Upgrade", "Body", "Upgrade", "Cancel"), 1);
    const std::string shown = out.str();
    EXPECT_NE(shown.find("== Quit these ==\n    Mail\n  1) Continue\n  2) Cancel\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Please type a number from 1 to 2."), std::string::npos);
    // At the end of input the last (cancelling) button is taken.
    EXPECT_EQ(ui.runAlertPanel("Upgrade", "Body", "Upgrade", "Cancel"), 0);
    EXPECT_EQ(ui.runOpenPanel({}, "/", ""), std::nullopt);
}

TEST(TerminalUserInterface, MenuCommandsUntilTheEndOfInput)
{
    std::istringstream in("  shred \nbogus\n\nquit\n");
    std::ostringstream out;
    platform::TerminalUserInterface ui(in, out);
    const std::vector<std::string> commands = {"shred", "about", "quit"};
    EXPECT_EQ(ui.chooseMenuCommand(commands), "shred");
    EXPECT_EQ(ui.chooseMenuCommand(commands), "quit");
    EXPECT_EQ(ui.chooseMenuCommand(commands), std::nullopt);
    EXPECT_NE(out.str().find("Menu [shred, about, quit]: "), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Unknown command: bogus\n"), std::string::npos) << out.str();
}

// A chosen link is handed over as its target unless aliases are not
// resolved; then as the link's own path.
TEST(OpenPanel, ChosenLinksAsTheOptionsSay)
{
    qeltest::TempFolder folder;
    std::ofstream(folder.file("target")) << "x";
    fs::create_symlink(folder.file("target"), folder.file("link"));
    const std::string target = fs::canonical(folder.file("target")).string();
    platform::OpenPanelOptions resolving{.title = "Pick"};
    platform::OpenPanelOptions asChosen{.title = "Pick", .resolvesAliases = false};
    std::istringstream in(folder.file("link") + "\n" + folder.file("link") + "\n");
    std::ostringstream out;
    platform::TerminalUserInterface terminal(in, out);
    EXPECT_EQ(terminal.runOpenPanel(resolving, "/", ""), target);
    EXPECT_EQ(terminal.runOpenPanel(asChosen, "/", ""), folder.file("link"));
    platform::ScriptedUserInterface scripted({{"open", "Pick", folder.file("link")}, {"open", "Pick", folder.file("link")}},
                                             nullptr);
    EXPECT_EQ(scripted.runOpenPanel(resolving, "/", ""), target);
    EXPECT_EQ(scripted.runOpenPanel(asChosen, "/", ""), folder.file("link"));
    EXPECT_EQ(platform::openPanelChoice(resolving, folder.file("missing")), folder.file("missing"));
}

TEST(Localizer, StringsFileOrTheKeyItself)
{
    qeltest::TempFolder folder;
    std::ofstream(folder.file("Localizable.strings"))
        << "/* texts */\n\"Continue\" = \"Weiter\";\n// a comment\n\"Say \\\"hi\\\"\"=\"Sag\\n\\\"hallo\\\"\" ;\n";
    const platform::Localizer localizer(folder.file("Localizable.strings"));
    EXPECT_EQ(localizer.localizedString("Continue"), "Weiter");
    EXPECT_EQ(localizer.localizedString("Say \"hi\""), "Sag\n\"hallo\"");
    EXPECT_EQ(localizer.localizedString("Cancel"), "Cancel");
    std::ofstream(folder.file("broken")) << "\"Continue\" = \"Weiter\"\n";
    EXPECT_EQ(platform::Localizer(folder.file("broken")).localizedString("Continue"), "Continue");
    EXPECT_EQ(platform::Localizer(folder.file("missing")).size(), 0u);
}

TEST(AppRunner, LaunchOrderAndExits)
{
    struct Delegate final : platform::AppDelegate {
        platform::AppRunner* app = nullptr;
        std::vector<std::string> calls;
        int exitWith = -1;
        void applicationWillFinishLaunching() override { calls.push_back("will"); }
        void applicationOpenFiles(const std::vector<std::string>& paths) override { calls.push_back("open " + paths[0]); }
        void applicationDidFinishLaunching() override
        {
            calls.push_back("did");
            if (exitWith >= 0)
                app->exit(exitWith);
            calls.push_back("after exit");
        }
    };
    platform::AppRunner app("test", {"/a/file"});
    Delegate d;
    d.app = &app;
    d.exitWith = 1;
    EXPECT_EQ(app.run(d), 1);
    EXPECT_EQ(d.calls, (std::vector<std::string>{"will", "open /a/file", "did"}));
    platform::AppRunner plain("test");
    Delegate returns;
    EXPECT_EQ(plain.run(returns), 0);
    EXPECT_EQ(returns.calls, (std::vector<std::string>{"will", "did", "after exit"}));
    // An application that stays open ends from its event loop.
    platform::AppRunner open("test");
    Delegate staying;
    EXPECT_EQ(open.run(staying, [&] { staying.calls.push_back("loop"); open.exit(4); }), 4);
    EXPECT_EQ(staying.calls, (std::vector<std::string>{"will", "did", "after exit", "loop"}));
}

TEST(Workspace, ApplicationsUnderTheRoot)
{
    qeltest::TempFolder folder;
    fs::create_directories(folder.file("Applications/Mail.app/Contents/MacOS"));
    platform::FakeProcessTable table;
    table.addProcess(9, "Installer", 501);
    platform::LinuxWorkspace workspace(folder.path(), table);
    EXPECT_EQ(workspace.fullPathForApplication("Mail"), folder.file("Applications/Mail.app"));
    EXPECT_EQ(workspace.fullPathForApplication("iChat"), "iChat");
    EXPECT_EQ(workspace.displayNameAtPath(folder.file("Applications/Mail.app")), "Mail");
    EXPECT_EQ(workspace.displayNameAtPath("/media/Secret Disk"), "Secret Disk");
    EXPECT_EQ(workspace.launchedApplications().at(0).name, "Installer");
    EXPECT_FALSE(workspace.launchApplication("Mail")) << "the bundle has no program";
    EXPECT_FALSE(workspace.launchApplication("../Mail"));
    EXPECT_EQ(platform::pathUnderRoot("/", "/Applications"), "/Applications");
    EXPECT_EQ(platform::pathUnderRoot("/r/", "/Applications"), "/r/Applications");
}

} // namespace
