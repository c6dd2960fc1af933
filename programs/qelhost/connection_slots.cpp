// The stress mark of the connection budget and its log lines.
#include "qelhost/connection_slots.h"

#include "qelhost/host_log.h"

namespace qelhost {

void ConnectionSlots::noteCount()
{
    const std::lock_guard lock(stressMutex_);
    const u32 open = open_.load();
    const bool stressed = u64{open} * 5 >= u64{max_} * 4;
    if (stressed == stressed_.load())
        return;
    stressed_.store(stressed);
    if (stressed)
        HostLogf(LogLevel::Standard, "qelhost",
                 "stress: %u of %u connections in use; reads from clients wait up to %u s "
                 "(stress-io-timeout)",
                 open, max_, stressSeconds_);
    else
        HostLogf(LogLevel::Standard, "qelhost", "stress ended: %u of %u connections in use",
                 open, max_);
}

} // namespace qelhost
