// cmhost: loads a contextual-menu plug-in as the file manager does, prints
// the menu it offers for the files given, and runs a command of it.
//   cmhost [--host BUNDLE-ID] [--command ID] MODULE [PATH...]
// The host's bundle identifier is "com.apple.finder" unless given. Exit
// status 0, 1 when the plug-in answers a call with an error, 2 when the
// module cannot be used or the arguments are wrong.
#include "platform/pluginhost/cmhost/context_menu_host.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

struct Options {
    std::string host = "com.apple.finder";
    std::optional<std::int32_t> command;
    std::string module;
    std::vector<std::string> paths;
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
        std::fprintf(stderr, "usage: cmhost [--host BUNDLE-ID] [--command ID] MODULE [PATH...]\n");
        return 2;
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
