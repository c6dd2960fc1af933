// The two modes. Both read the policy file and set up the runtime; --check
// goes on after errors to report them all, --config stops at the first step
// that failed. SIGINT, SIGTERM and SIGHUP are blocked in every thread and
// read through signalfds by the accept loop; SIGPIPE is ignored.
#include "qelhost/host_main.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/signalfd.h>
#include <vector>

#include "qelhost/check_summary.h"
#include "qelhost/config_parser.h"
#include "qelhost/host_runtime.h"
#include "qelhost/host_server.h"
#include "qelhost/memory_reuse.h"

namespace qelhost {
namespace {

constexpr const char* kUsage =
    "usage: qelhost --config FILE   serve the listeners of FILE in the foreground\n"
    "       qelhost --check FILE    check FILE, print a summary, exit 0 (valid) or 1\n"
    "       qelhost --help          the options and where the policy file is described\n";

constexpr const char* kHelp =
    "\n"
    "qelhost, the reference host of libQELproxy: it accepts mail and chat clients on\n"
    "its listeners, connects each to its real server and runs the connection\n"
    "through the proxy library, answering its events from the policy file FILE.\n"
    "\n"
    "options:\n"
    "  --config FILE  serve; SIGINT or SIGTERM stops (live connections get\n"
    "                 shutdown-grace seconds), SIGHUP re-reads the [im] sections\n"
    "  --check FILE   read FILE, load its keys, start the library and try each\n"
    "                 listener's service without serving; every error is printed\n"
    "  --help         this text\n"
    "\n"
    "The policy file's sections and keys, signals and logs: docs/qelhost.md in\n"
    "the source tree. Log lines go to standard error.\n";

int sFail(const std::vector<std::string>& errors)
{
    for (const std::string& error : errors)
        fprintf(stderr, "qelhost: %s\n", error.c_str());
    return 1;
}

int sCheck(const std::string& file)
{
    std::vector<std::string> errors;
    std::optional<HostConfig> config = LoadConfig(file, errors);
    if (!config)
        return sFail(errors);
    HostRuntime runtime;
    runtime.start(*config, errors);
    if (!errors.empty())
        return sFail(errors);
    fputs(CheckSummary(*config, runtime.keyCounts()).c_str(), stdout);
    fputs(IMAPCacheSummary(runtime.imapCacheStore()).c_str(), stdout);
    return 0;
}

// The signals of `numbers`, readable on the returned descriptor. Blocked
// before any thread starts, so that every thread inherits the mask.
UniqueFd sSignals(std::initializer_list<int> numbers)
{
    sigset_t set;
    sigemptyset(&set);
    for (int number : numbers)
        sigaddset(&set, number);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return UniqueFd(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
}

int sServe(const std::string& file)
{
    UniqueFd stop = sSignals({SIGINT, SIGTERM});
    UniqueFd reload = sSignals({SIGHUP}); // re-reads [im] and [im-user]
    std::vector<std::string> errors;
    if (!stop.valid() || !reload.valid())
        errors.push_back("no signal descriptor");
    std::optional<HostConfig> config = LoadConfig(file, errors);
    if (!config || !errors.empty())
        return sFail(errors);
    if (!KeepFreedMemoryForReuse())
        HostLog(LogLevel::Debug, "qelhost", "the allocator keeps its own limits for freed memory");
    HostRuntime runtime;
    runtime.start(*config, errors);
    if (!errors.empty())
        return sFail(errors);
    HostServer server(*config, runtime.sdk(), runtime.cookie(), runtime.listenerTls(),
                      runtime.passphrase(), &runtime.imPolicy(), runtime.keys());
    if (!server.bind(errors))
        return sFail(errors);
    HostLog(LogLevel::Standard, "qelhost", "serving; SIGINT or SIGTERM stops");
    server.setIMAPCacheStore(&runtime.imapCacheStore());
    server.run(stop.get(), reload.get(),
               [&] { ReloadImPolicy(file, runtime.keys(), runtime.imPolicy()); });
    runtime.saveIMAPCache();
    return 0;
}

} // namespace

int HostMain(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        fputs(kUsage, stdout);
        fputs(kHelp, stdout);
        return 0;
    }
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode == "--check")
        return sCheck(argv[2]);
    if (mode == "--config")
        return sServe(argv[2]);
    fputs(kUsage, stderr);
    return 2;
}

} // namespace qelhost
