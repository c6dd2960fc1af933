// QELclFindProcessIDs over the process table.
#include "platform/processes/process_table.h"
#include "platform/qelclient/qel_client.h"

#include <algorithm>
#include <new>
#include <unordered_set>
#include <vector>

namespace {

// The ids in the order met, each once.
struct FoundIds {
    std::vector<pid_t> order;
    std::unordered_set<pid_t> seen;

    void add(pid_t pid)
    {
        if (seen.insert(pid).second)
            order.push_back(pid);
    }
};

} // namespace

QELError QELclFindProcessIDs(const char* name, pid_t* pids, u32 capacity, u32* count)
{
    if (!name || !count || (!pids && capacity > 0))
        return kQELError_BadParameters;
    try {
        platform::LinuxProcessTable table;
        FoundIds found;
        for (const auto& process : table.kernelProcesses().entries)
            if (process.command == name)
                found.add(process.pid);
        for (const auto& application : table.launchedApplications())
            if (application.name == name)
                found.add(application.pid);
        *count = static_cast<u32>(found.order.size());
        std::copy_n(found.order.begin(), std::min<size_t>(capacity, found.order.size()), pids);
        return 0;
    } catch (...) {
        // Only allocation throws here.
        return kQELError_OutOfMemory;
    }
}
