// CVaroInstaller: the grouped process list, refreshed and pruned.
#include "programs/installcheck/varo_installer.h"

#include <algorithm>

CVaroInstaller::CVaroInstaller(InstallerServices services) : services_(services) {}

CVaroInstaller::CVaroInstaller(InstallerServices services, PreflightServices preflight)
    : services_(services), preflight_(std::move(preflight))
{
}

const InstallerNameTables& CVaroInstaller::initialize()
{
    return installerNameTables();
}

unsigned CVaroInstaller::updateProcessList()
{
    const InstallerNameTables& tables = initialize();
    mCollapsedProcessList = std::make_unique<CCollapsedProcessList>(
        targetedApplicationsInHitList(tables.sAppNameHitList), tables.sDisplayNameMap, tables.sUnmappedNames);
    pruneProcessesUsingNameList(tables.sAppNamesToPrune);
    return static_cast<unsigned>(mCollapsedProcessList->count());
}

bool CVaroInstaller::pruneProcessesUsingNameList(const std::vector<std::string>& names)
{
    if (!mCollapsedProcessList)
        return false;
    bool pruned = false;
    for (size_t index = mCollapsedProcessList->count(); index-- > 0;) {
        const std::string root = *mCollapsedProcessList->rootNameAtIndex(index);
        if (std::find(names.begin(), names.end(), root) == names.end())
            continue;
        const auto* processes = mCollapsedProcessList->processListAtIndex(index);
        const bool rootRuns = std::any_of(processes->begin(), processes->end(),
                                          [&](const ProcessRecord& p) { return p.name == root; });
        if (!rootRuns) {
            mCollapsedProcessList->removeProcessesForRootName(root);
            pruned = true;
        }
    }
    return pruned;
}
