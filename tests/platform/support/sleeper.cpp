// A helper program for the process tests: it sleeps until a signal ends it,
// optionally ignores SIGTERM, and appends the monotonic time of each signal
// it catches to a file. Copies of it run under the watched program names.
//   sleeper [--ignore-term] [--signals FILE] [--ready-fd N] [--exit-after-ms N]
// It ends by itself after a minute, so a crashed test leaves nothing behind.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

int gSignalsFd = -1;
volatile sig_atomic_t gIgnoreTerm = 0;

// "<signal> <seconds>.<nanoseconds>\n", written with async-signal-safe calls.
void recordSignal(int signal)
{
    if (gSignalsFd < 0)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[64];
    char* end = line + sizeof line;
    char* p = end;
    *--p = '\n';
    long nanos = now.tv_nsec;
    for (int i = 0; i < 9; ++i, nanos /= 10)
        *--p = static_cast<char>('0' + nanos % 10);
    *--p = '.';
    long long seconds = now.tv_sec;
    do {
        *--p = static_cast<char>('0' + seconds % 10);
        seconds /= 10;
    } while (seconds > 0);
    *--p = ' ';
    int number = signal;
    do {
        *--p = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    ssize_t ignored = write(gSignalsFd, p, static_cast<size_t>(end - p));
    (void)ignored;
}

void onSignal(int signal)
{
    recordSignal(signal);
    if (signal == SIGTERM && gIgnoreTerm)
        return;
    _exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    int readyFd = -1;
    long exitAfterMs = 60000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ignore-term") == 0)
            gIgnoreTerm = 1;
        else if (std::strcmp(argv[i], "--signals") == 0 && i + 1 < argc)
            gSignalsFd = open(argv[++i], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        else if (std::strcmp(argv[i], "--ready-fd") == 0 && i + 1 < argc)
            readyFd = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--exit-after-ms") == 0 && i + 1 < argc)
            exitAfterMs = std::atol(argv[++i]);
        else
            return 2;
    }
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    if (readyFd >= 0) {
        const char byte = 'r';
        ssize_t ignored = write(readyFd, &byte, 1);
        (void)ignored;
        close(readyFd);
    }
    timespec rest{exitAfterMs / 1000, (exitAfterMs % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0) {
    }
    return 0;
}
