// The shredder's controller on scripted answers, a fake clock and the fake
// engine over real sockets in the test's own folder. The engine's process
// search and the start of its program are stand-ins the test watches, so
// another "QEL Engine" on the machine changes nothing. Each case checks the
// alerts shown, what the engine recorded, the exit status and the lines
// reported on standard error.
#include "platform/engine/engine_test_support.h"
#include "platform/processes/fake_process_table.h"
#include "programs/shredder/shredder_app_controller.h"
#include "programs/shredder/shredder_texts.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using namespace shredder;
using Line = platform::ScriptedUserInterface::Line;
using platform::EngineService;
using platform::EngineValue;
using qeltest::RecordedCall;

const std::vector<std::string> kThreeFiles = {"/data/one file", "/data/two\nlines", "/data/\"three\""};

RecordedCall call(const std::string& selector, std::vector<EngineValue> arguments = {})
{
    return {EngineService::control, selector, std::move(arguments)};
}

RecordedCall firstRunAsked()
{
    return call("completedFirstRun");
}

RecordedCall shreddingAsked()
{
    return call("isFeatureAvailable:", {EngineValue{std::int32_t{3}}});
}

RecordedCall wiped(const std::vector<std::string>& paths)
{
    return call("wipeFiles:", {EngineValue{paths}});
}

std::string setupAlert(const std::string& answer)
{
    return std::string("alert\nmessage: ") + kSetupTitle + "\ninfo: " + kSetupMessage +
           "\nbuttons: Open QEL | Quit\nicon: \nanswer: " + answer + "\n\n";
}

std::string disabledAlert()
{
    return std::string("alert\nmessage: ") + kDisabledTitle + "\ninfo: " + kDisabledMessage +
           "\nbuttons: Quit\nicon: \nanswer: Quit\n\n";
}

// Scripted answers that also keep what each open panel was shown.
class RecordingInterface final : public platform::UserInterface {
public:
    struct Panel {
        platform::OpenPanelOptions options;
        std::string folder, item;
    };
    RecordingInterface(std::vector<Line> lines, std::shared_ptr<std::ostream> transcript)
        : inner_(std::move(lines), std::move(transcript))
    {
    }
    int runAlertPanel(const std::string& t, const std::string& m, const std::string& d, const std::string& a) override
    {
        return inner_.runAlertPanel(t, m, d, a);
    }
    int runAlert(const platform::Alert& alert) override { return inner_.runAlert(alert); }
    std::optional<std::string> runOpenPanel(const platform::OpenPanelOptions& o, const std::string& f,
                                            const std::string& i) override
    {
        panels.push_back({o, f, i});
        return inner_.runOpenPanel(o, f, i);
    }
    std::vector<Panel> panels;

private:
    platform::ScriptedUserInterface inner_;
};

// The workspace over the test's root folder, keeping the names launched.
class RecordingWorkspace final : public platform::Workspace {
public:
    RecordingWorkspace(const std::string& root, platform::ProcessTable& table) : inner_(root, table) {}
    std::string fullPathForApplication(const std::string& name) const override
    {
        return inner_.fullPathForApplication(name);
    }
    std::vector<platform::LaunchedApplication> launchedApplications() override { return inner_.launchedApplications(); }
    bool launchApplication(const std::string& name) override
    {
        launched.push_back(name);
        return inner_.launchApplication(name);
    }
    std::vector<std::string> launched;

private:
    platform::LinuxWorkspace inner_;
};

class ShredderScenario : public enginetest::EngineTest {
protected:
    ShredderScenario()
    {
        fs::create_directories(root);
        // The main application: it leaves a mark when it runs.
        const std::string program = root + "/Applications/QEL.app/Contents/MacOS/QEL";
        fs::create_directories(fs::path(program).parent_path());
        std::ofstream(program) << "#!/bin/sh\necho launched > \"$0.ran\"\n";
        fs::permissions(program, fs::perms(0755));
        mainApplicationMark = program + ".ran";
    }

    void installEngineProgram()
    {
        const std::string engine = root + kEngineExecutable;
        fs::create_directories(fs::path(engine).parent_path());
        std::ofstream(engine) << "#!/bin/sh\n";
        fs::permissions(engine, fs::perms(0755));
    }

    ShredderServices services(platform::AppRunner& app, platform::UserInterface& ui)
    {
        ShredderServices s{app, ui, localizer, workspace, clock, root};
        s.findProcessIDs = [this](const char* name, pid_t*, u32, u32* count) -> QELError {
            ++processSearches;
            EXPECT_STREQ(name, "QEL Engine");
            *count = engineRunning ? 1 : 0;
            return 0;
        };
        s.launchTask = [this](const std::string& path) -> std::optional<pid_t> {
            launches.push_back(path);
            if (onLaunch)
                onLaunch();
            return 4242;
        };
        s.isWritable = [this](const std::string& path) { return !notWritable.count(path); };
        s.report = [this](const std::string& line) { reports.push_back(line); };
        return s;
    }

    // Runs the application as launched with `files`, then `menu` as its
    // event loop when given; its exit status. The controller stays for calls
    // after launch.
    int run(const std::vector<std::string>& files = {}, const std::function<void()>& menu = {})
    {
        app = std::make_unique<platform::AppRunner>("QELshredder", files);
        ui = std::make_unique<RecordingInterface>(answers, transcript);
        controller = std::make_unique<CShredderAppController>(services(*app, *ui));
        return app->run(*controller, menu);
    }

    std::string enginePath() const { return root + kEngineExecutable; }

    std::string root = folder_.file("root");
    platform::FakeClock clock;
    platform::Localizer localizer;
    platform::FakeProcessTable table;
    RecordingWorkspace workspace{root, table};
    bool engineRunning = true;
    int processSearches = 0;
    std::vector<std::string> launches;
    std::vector<std::string> reports;
    std::function<void()> onLaunch;
    std::set<std::string> notWritable;
    std::string mainApplicationMark;
    std::vector<Line> answers;
    std::shared_ptr<std::ostringstream> transcript = std::make_shared<std::ostringstream>();
    std::unique_ptr<platform::AppRunner> app;
    std::unique_ptr<RecordingInterface> ui;
    std::unique_ptr<CShredderAppController> controller;
};

TEST_F(ShredderScenario, ItemsOpenedAtLaunchAreSentOnceAndTheApplicationQuits)
{
    startEngine("first-run yes\nfeature 3 yes\n");
    EXPECT_EQ(run(kThreeFiles), 0);
    EXPECT_TRUE(controller->quitAfterWipe());
    EXPECT_EQ(recorded(), (std::vector<RecordedCall>{firstRunAsked(), shreddingAsked(), wiped(kThreeFiles)}));
    EXPECT_EQ(transcript->str(), "");
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(launches.empty()) << "the engine runs";
    EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(ShredderScenario, SetupUnfinishedShowsTheSetupAlertOnly)
{
    for (const char* answer : {"Open QEL", "Quit"}) {
        SCOPED_TRACE(answer);
        startEngine("first-run no\nfeature 3 yes\n");
        answers = {{"alert", kSetupTitle, answer}};
        transcript->str("");
        workspace.launched.clear();
        reports.clear();
        EXPECT_EQ(run(kThreeFiles), kNotShreddedStatus);
        EXPECT_EQ(transcript->str(), setupAlert(answer));
        EXPECT_EQ(reports, std::vector<std::string>{"nothing was shredded: QEL's setup is unfinished"});
        EXPECT_EQ(recorded(), std::vector<RecordedCall>{firstRunAsked()}) << "nothing sent";
        if (std::string(answer) == "Open QEL") {
            EXPECT_EQ(workspace.launched, std::vector<std::string>{"QEL"});
            // The main application really ran; it is the test's only child.
            int status = 0;
            EXPECT_GT(::waitpid(-1, &status, 0), 0);
            EXPECT_TRUE(fs::exists(mainApplicationMark));
        } else {
            EXPECT_TRUE(workspace.launched.empty());
        }
        stopEngine();
        fs::remove(record());
    }
}

TEST_F(ShredderScenario, ShreddingDisabledSendsNothingOfWhatWasOpened)
{
    startEngine("first-run yes\nfeature 3 no\n");
    answers = {{"alert", kDisabledTitle, "Quit"}};
    EXPECT_EQ(run(kThreeFiles), kNotShreddedStatus);
    EXPECT_EQ(transcript->str(), disabledAlert());
    EXPECT_EQ(reports,
              std::vector<std::string>{"nothing was shredded: shredding has been disabled by the administrator"});
    EXPECT_EQ(recorded(), (std::vector<RecordedCall>{firstRunAsked(), shreddingAsked()}));
}

// Nothing can start it, so nothing is waited for; the setup alert would
// name the wrong cause.
TEST_F(ShredderScenario, EngineProgramMissingIsReportedAtOnce)
{
    engineRunning = false;
    EXPECT_EQ(run(kThreeFiles), kNotShreddedStatus);
    EXPECT_TRUE(launches.empty()) << "nothing to start";
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(processSearches, 1);
    EXPECT_EQ(transcript->str(), "") << "no alert";
    EXPECT_EQ(reports, std::vector<std::string>{"nothing was shredded: the engine's program is missing: " +
                                                enginePath()});
}

// An engine that serves although its process is not found by name: without
// its program there is still no wait, and its answers count.
TEST_F(ShredderScenario, EngineProgramMissingButTheEngineAnswers)
{
    engineRunning = false;
    startEngine("first-run yes\nfeature 3 yes\n");
    EXPECT_EQ(run({"/data/a"}), 0);
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(recorded(), (std::vector<RecordedCall>{firstRunAsked(), shreddingAsked(), wiped({"/data/a"})}));
}

TEST_F(ShredderScenario, EngineThatNeverStartsTenAttemptsThenTheSetupAlert)
{
    installEngineProgram();
    engineRunning = false;
    answers = {{"alert", kSetupTitle, "Quit"}};
    EXPECT_EQ(run(kThreeFiles), kNotShreddedStatus);
    EXPECT_EQ(launches, std::vector<std::string>(10, enginePath()));
    EXPECT_EQ(clock.sleeps, std::vector<std::chrono::duration<double>>(10, std::chrono::duration<double>(1.0)));
    EXPECT_EQ(transcript->str(), setupAlert("Quit"));
    EXPECT_EQ(reports, std::vector<std::string>{"nothing was shredded: the engine did not start within 10 seconds: " +
                                                enginePath()});
}

TEST_F(ShredderScenario, EngineNotRunningIsStartedAndFoundOnALaterCheck)
{
    installEngineProgram();
    engineRunning = false;
    startEngine("first-run yes\nfeature 3 yes\n");
    // The engine shows up one wait after it was started.
    clock.onSleep = [this] { engineRunning = !launches.empty(); };
    EXPECT_EQ(run({"/data/a"}), 0);
    EXPECT_EQ(launches, std::vector<std::string>{enginePath()});
    EXPECT_EQ(clock.sleeps.size(), 1u);
    EXPECT_EQ(recorded(), (std::vector<RecordedCall>{firstRunAsked(), shreddingAsked(), wiped({"/data/a"})}));
}

TEST_F(ShredderScenario, ShredCommandAsksForAWritableItem)
{
    startEngine("first-run yes\nfeature 3 yes\n");
    const std::string target = folder_.file("target");
    const std::string link = folder_.file("link to target");
    std::ofstream(target) << "x";
    fs::create_symlink(target, link);
    notWritable = {"/locked/folder/item"};
    answers = {
        {"open", "Shred", "/writable/item"},
        {"open", "Shred", "/locked/folder/item"}, {"open", "Shred", "/ok/other"},
        {"open", "Shred", ""},
        {"open", "Shred", link},
    };
    EXPECT_EQ(run(), 0) << "launched alone it stays open";
    EXPECT_FALSE(controller->quitAfterWipe());
    for (int i = 0; i < 4; ++i)
        controller->wipe();

    EXPECT_EQ(recorded(), (std::vector<RecordedCall>{firstRunAsked(), shreddingAsked(), wiped({"/writable/item"}),
                                                     wiped({"/ok/other"}), wiped({link})}))
        << "the link itself, never its target; Cancel sends nothing";
    const auto& panels = ui->panels;
    ASSERT_EQ(panels.size(), 5u);
    const std::pair<std::string, std::string> starts[] = {
        {"", ""}, {"/writable", "item"}, {"/locked/folder", "item"}, {"/ok", "other"}, {"/ok", "other"}};
    for (size_t i = 0; i < panels.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::make_pair(panels[i].folder, panels[i].item), starts[i]);
        const auto& o = panels[i].options;
        EXPECT_TRUE(o.chooseFiles && o.chooseDirectories && o.canCreateDirectories);
        EXPECT_FALSE(o.multipleSelection || o.resolvesAliases);
        EXPECT_EQ(o.title, "Shred");
        EXPECT_EQ(o.prompt, "Shred");
        EXPECT_EQ(o.message, "Shred Files");
    }
    EXPECT_FALSE(controller->getWipePath(nullptr));
    EXPECT_TRUE(controller->validateMenuItem());
}

TEST_F(ShredderScenario, AboutAsksTheEngine)
{
    startEngine("first-run yes\nfeature 3 yes\n");
    EXPECT_EQ(run(), 0);
    controller->about();
    EXPECT_TRUE(enginetest::waitUntil([&] { return recorded().size() == 3; })) << "oneway: it returns when sent";
    EXPECT_EQ(recorded().back(), call("showAboutBox"));
}

// A stay-open run ends with 0 only when it handed something over and
// nothing failed.
TEST_F(ShredderScenario, StayOpenRunsEndWithWhatWasHandedOver)
{
    const struct {
        const char* what;
        std::string script;
        std::vector<Line> answers;
        int wipes;
        int status;
        std::vector<std::string> reports;
    } cases[] = {
        {"quit at once", "", {}, 0, kNotShreddedStatus, {"nothing was shredded: no item was chosen"}},
        {"cancelled", "", {{"open", "Shred", ""}}, 1, kNotShreddedStatus, {"nothing was shredded: cancelled"}},
        {"shredded, then cancelled", "", {{"open", "Shred", "/a"}, {"open", "Shred", ""}}, 2, 0, {}},
        {"the engine dropped the first", "drop wipeFiles: 1\n", {{"open", "Shred", "/a"}, {"open", "Shred", "/b"}}, 2,
         kNotShreddedStatus, {"not shredded: the engine did not answer: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startEngine("first-run yes\nfeature 3 yes\n" + c.script);
        answers = c.answers;
        reports.clear();
        EXPECT_EQ(run({}, [&] {
                      for (int i = 0; i < c.wipes; ++i)
                          controller->wipe();
                      controller->finish();
                  }),
                  c.status);
        ASSERT_EQ(reports.size(), c.reports.size());
        for (size_t i = 0; i < reports.size(); ++i)
            EXPECT_EQ(reports[i].substr(0, c.reports[i].size()), c.reports[i]);
        stopEngine();
        fs::remove(record());
    }
}

// An engine that drops the connection in the middle of a reply: no answer
// to the setup question brings the setup alert, none to the policy question
// the disabled alert, and a failed wipe no alert; each run ends with the
// failure status and the engine's failure as the reason.
TEST_F(ShredderScenario, EngineDroppingTheConnection)
{
    const struct {
        const char* drop;
        std::vector<Line> answers;
        std::string transcript;
        size_t calls;
        std::string report;
    } cases[] = {
        {"completedFirstRun", {{"alert", kSetupTitle, "Quit"}}, setupAlert("Quit"), 1,
         "nothing was shredded: the engine did not answer: "},
        {"isFeatureAvailable:", {{"alert", kDisabledTitle, "Quit"}}, disabledAlert(), 2,
         "nothing was shredded: the engine did not answer: "},
        {"wipeFiles:", {}, "", 3, "not shredded: the engine did not answer: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drop);
        startEngine(std::string("first-run yes\nfeature 3 yes\ndrop ") + c.drop + "\n");
        answers = c.answers;
        transcript->str("");
        reports.clear();
        EXPECT_EQ(run(kThreeFiles), kNotShreddedStatus);
        EXPECT_EQ(transcript->str(), c.transcript);
        EXPECT_EQ(recorded().size(), c.calls);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].substr(0, c.report.size()), c.report);
        EXPECT_GT(reports[0].size(), c.report.size()) << "the failure follows";
        stopEngine();
        fs::remove(record());
    }
}

} // namespace
