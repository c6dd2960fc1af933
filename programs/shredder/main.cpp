// QELshredder: securely deletes files and folders by handing them to the
// engine. Exit status 0 when every item was handed over; 3 when one was not,
// or none was (the reason on standard error: engine missing or not
// answering, setup unfinished, shredding disabled, cancelled); 1 for an
// unexpected failure; 2 for a usage or answer-script error.
//   QELshredder [--root DIR] [--] [PATH...]
// The paths are the items opened with the application: it hands them over
// and quits. Without paths it stays open and reads the menu commands
// "shred", "about" and "quit" from standard input, one a line.
#include "platform/app/app_runner.h"
#include "platform/localizer/localizer.h"
#include "platform/processes/clock.h"
#include "platform/processes/process_table.h"
#include "platform/ui/user_interface.h"
#include "platform/workspace/workspace.h"
#include "programs/shredder/menu_commands.h"
#include "programs/shredder/shredder_app_controller.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace {

constexpr int kUsage = 2;

struct Options {
    std::string root = "/";
    std::vector<std::string> files;
};

// The engine runs elsewhere: a relative path is made absolute here, as the
// file manager hands over absolute paths (links are kept as they are).
std::string absolutePath(const std::string& path)
{
    if (path.starts_with("/"))
        return path;
    return (std::filesystem::current_path() / path).string();
}

bool parseOptions(int argc, char** argv, Options& options)
{
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0 && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--root") != 0 || i + 1 >= argc)
            return false;
        const auto root = platform::rootFolder(argv[++i]);
        if (!root) {
            std::fprintf(stderr, "QELshredder: --root %s: not a folder\n", argv[i]);
            return false;
        }
        options.root = *root;
    }
    if (i < argc && std::strcmp(argv[i], "--") == 0)
        ++i;
    for (; i < argc; ++i) {
        if (!*argv[i])
            return false;
        options.files.push_back(absolutePath(argv[i]));
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: QELshredder [--root DIR] [--] [PATH...]\n");
        return kUsage;
    }
    platform::AppRunner app("QELshredder", options.files);
    try {
        platform::SystemClock clock;
        platform::LinuxProcessTable processes;
        platform::LinuxWorkspace workspace(options.root, processes);
        const platform::Localizer localizer = platform::Localizer::besideProgram();
        const std::unique_ptr<platform::UserInterface> ui = platform::makeUserInterface();
        CShredderAppController controller({app, *ui, localizer, workspace, clock, options.root});
        platform::TerminalUserInterface menu(std::cin, std::cout);
        return app.run(controller, [&] { runMenuCommands(controller, menu); });
    } catch (const platform::RunAbort& abort) {
        std::fprintf(stderr, "QELshredder: %s\n", abort.what());
        return abort.status;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "QELshredder: %s\n", failure.what());
        return 1;
    }
}
