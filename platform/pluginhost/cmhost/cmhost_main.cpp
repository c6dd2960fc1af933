// cmhost: loads a contextual-menu plug-in as the file manager does, prints
// the menu it offers for the files given, and runs a command of it. Its
// arguments, output and exit status are told by --help (kHelp below).
#include "platform/pluginhost/cmhost/context_menu_host.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUsage = "usage: cmhost [--host BUNDLE-ID] [--command ID] MODULE [PATH...]\n";

constexpr const char* kHelp =
    "Loads the context-menu plug-in MODULE (a shared object such as QELcontext.so)\n"
    "as the file manager does, asks it for its menu for the selected files\n"
    "PATH... and prints that menu, one item a line:\n"
    "\n"
    "  ID ATTR \"TITLE\"\n"
    "\n"
    "  ID     the item's command number, which --command takes; 0 for an item\n"
    "         that is no command (a submenu, a separator, a section header)\n"
    "  ATTR   the item's attributes: 0 a plain item, 64 a separator,\n"
    "         128 a section header (shown, not choosable)\n"
    "  TITLE  the item's title in double quotes, with \\ \" and line ends\n"
    "         written \\\\ \\\" and \\n\n"
    "\n"
    "A submenu's items follow its line, indented by two blanks. A plug-in that\n"
    "offers nothing prints \"(no items)\"; QELcontext offers its menu only while\n"
    "the engine (a process named \"QEL Engine\") runs for the same user.\n"
    "\n"
    "Options:\n"
    "  --host BUNDLE-ID  the host the plug-in is told it runs in\n"
    "                    (default com.apple.finder, the file manager)\n"
    "  --command ID      after printing the menu, runs command ID on the same\n"
    "                    files, as choosing it does, and prints the line\n"
    "                    \"HandleSelection ID: STATUS\" (STATUS 0: done)\n"
    "  --help            this text\n"
    "\n"
    "Exit status: 0; 1 when the plug-in answers a call with an error; 2 when\n"
    "the module cannot be loaded or used, or the arguments are wrong.\n";

struct Options {
    std::string host = "com.apple.finder";
    std::optional<std::int32_t> command;
    std::string module;
    std::vector<std::string> paths;
    bool help = false;
};

bool parseOptions(int argc, char** argv, Options& options)
{
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string option = argv[i];
        if (option == "--") {
            ++i;
            break;
        }
        if (option == "--help" || option == "-h") {
            options.help = true;
            return true;
        }
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (option == "--host") {
            options.host = value;
        } else if (option == "--command") {
            std::int32_t id = 0;
            const auto [end, error] = std::from_chars(value, value + std::strlen(value), id);
            if (error != std::errc() || *end)
                return false;
            options.command = id;
        } else {
            return false;
        }
    }
    if (i >= argc)
        return false;
    options.module = argv[i++];
    options.paths.assign(argv + i, argv + argc);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "%s(cmhost --help tells more)\n", kUsage);
        return 2;
    }
    if (options.help) {
        std::printf("%s\n%s", kUsage, kHelp);
        return 0;
    }
    QELPlugInHostSetBundleIdentifier(options.host.c_str());
    std::string error;
    const auto module = platform::ContextMenuModule::load(options.module, error);
    const auto instance = module ? platform::ContextMenuInstance::create(*module, error) : nullptr;
    if (!instance) {
        std::fprintf(stderr, "cmhost: %s: %s\n", options.module.c_str(), error.c_str());
        return 2;
    }
    platform::OwnedDesc selection = platform::selectionOfPaths(options.paths);
    QELError status = 0;
    const auto menu = instance->examine(selection.get(), status);
    std::fputs(platform::formatMenu(menu).c_str(), stdout);
    int exitStatus = status == 0 ? 0 : 1;
    if (options.command) {
        const QELError handled = instance->handle(selection.get(), *options.command);
        std::printf("HandleSelection %d: %d\n", *options.command, handled);
        if (handled != 0)
            exitStatus = 1;
    }
    instance->postMenuCleanup();
    return exitStatus;
}
