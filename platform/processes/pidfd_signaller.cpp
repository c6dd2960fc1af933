// Signals through pidfds.
#include "platform/processes/signaller.h"

#include <csignal>
#include "platform/processes/pidfd.h"

namespace platform {
namespace {

bool send(const ProcessHandle& process, int signal)
{
    if (!process.hasFd())
        return false;
    return ::pidfd_send_signal(process.fd(), signal, nullptr, 0) == 0;
}

} // namespace

bool PidfdSignaller::probe(const ProcessHandle& process)
{
    if (!process.hasFd() || process.hasExited())
        return false;
    return send(process, 0);
}

bool PidfdSignaller::terminate(const ProcessHandle& process)
{
    return send(process, SIGTERM);
}

bool PidfdSignaller::kill(const ProcessHandle& process)
{
    return send(process, SIGKILL);
}

} // namespace platform
