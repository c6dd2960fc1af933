// qel-fake-engine: the fake engine as a program. It serves until SIGTERM,
// SIGINT or SIGHUP, and writes its pid once both services are registered.
#include "programs/engine/fake_engine.h"
#include "programs/engine/fake_engine_settings.h"
#include "programs/engine/text_file.h"

#include <csignal>
#include <cstdio>
#include <sys/signalfd.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::string error;
    const auto settings = qeltest::fakeEngineSettings(argc, argv, error);
    std::optional<qeltest::FakeEngineScript> script;
    if (settings)
        script = settings->script.empty() ? qeltest::FakeEngineScript{}
                                          : qeltest::loadFakeEngineScript(settings->script, error);
    if (!settings || !script) {
        std::fprintf(stderr, "qel-fake-engine: %s\n", error.c_str());
        return 2;
    }

    // Blocked before any thread starts, so only the signal descriptor sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&stopSignals, signal);
    ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    const platform::UniqueFd stop(::signalfd(-1, &stopSignals, SFD_CLOEXEC));

    qeltest::FakeEngine engine(*script, settings->record, settings->wipe);
    if (!stop || !engine.registerServices(error)) {
        std::fprintf(stderr, "qel-fake-engine: %s\n", stop ? error.c_str() : "signalfd failed");
        return 1;
    }
    if (!settings->pidFile.empty() &&
        !qeltest::writeFileAtomically(settings->pidFile, std::to_string(::getpid()) + "\n")) {
        std::fprintf(stderr, "qel-fake-engine: cannot write %s\n", settings->pidFile.c_str());
        return 1;
    }
    engine.serve(stop.get());
    return 0;
}
