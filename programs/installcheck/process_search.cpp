// CVaroInstaller: the search for watched processes in the kernel's table and
// among the launched applications.
#include "programs/installcheck/varo_installer.h"

#include <unordered_set>

namespace {

const char* failureText(platform::ProcessTableFailure failure)
{
    switch (failure) {
    case platform::ProcessTableFailure::listingSize:
        return "Failed to get process listing size";
    case platform::ProcessTableFailure::allocate:
        return "Failed to allocate process array";
    case platform::ProcessTableFailure::read:
        return "Failed to get process array";
    case platform::ProcessTableFailure::none:
        break;
    }
    return nullptr;
}

} // namespace

std::vector<ProcessRecord> CVaroInstaller::targetedApplicationsInHitList(const std::vector<std::string>& names)
{
    const std::unordered_set<std::string> wanted(names.begin(), names.end());
    std::vector<ProcessRecord> records;
    std::unordered_set<std::string> found;

    const platform::KernelProcessList kernel = services_.processes.kernelProcesses();
    if (const char* text = failureText(kernel.failure))
        services_.log.write(text);
    const uid_t ownUid = services_.processes.currentUserId();
    for (const auto& entry : kernel.entries) {
        if (!wanted.contains(entry.command))
            continue;
        ProcessRecord record{entry.command, entry.pid, std::nullopt, std::nullopt, entry.handle};
        if (entry.uid != ownUid)
            record.user = services_.processes.userName(entry.uid);
        found.insert(record.name);
        records.push_back(std::move(record));
    }

    // Names longer than the kernel keeps are found here.
    for (const auto& application : services_.processes.launchedApplications()) {
        if (!wanted.contains(application.name) || found.contains(application.name))
            continue;
        records.push_back({application.name, application.pid, std::nullopt, application.path, application.handle});
    }
    return records;
}
