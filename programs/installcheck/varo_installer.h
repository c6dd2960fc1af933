// CVaroInstaller: the checker's application delegate. This header holds the
// process search, grouping refresh, pruning and ordered termination.
#pragma once

#include "programs/installcheck/collapsed_process_list.h"
#include "programs/installcheck/installer_services.h"
#include "programs/installcheck/name_tables.h"
#include "programs/installcheck/process_record.h"

#include <memory>
#include <string>
#include <vector>

class CVaroInstaller {
public:
    explicit CVaroInstaller(InstallerServices services);

    // The name tables (built on first use).
    static const InstallerNameTables& initialize();

    // The running processes named in `names`: the kernel's table first (with
    // "User" for another user's process the system knows), then launched
    // applications whose names no record has yet (with "Path").
    std::vector<ProcessRecord> targetedApplicationsInHitList(const std::vector<std::string>& names);
    // A new grouped list of the watched processes, pruned; its root count.
    unsigned updateProcessList();
    // Drops each listed root none of whose processes has the root's own
    // name; true when one was dropped.
    bool pruneProcessesUsingNameList(const std::vector<std::string>& names);
    // One search, then every found process of each name in the given order.
    void terminateProcessesInOrder(const std::vector<std::string>& order);
    // SIGTERM, bounded waiting, SIGKILL when it was delivered but ignored.
    void killProcess(const ProcessRecord& process);

    const CCollapsedProcessList* collapsedProcessList() const { return mCollapsedProcessList.get(); }

private:
    InstallerServices services_;
    std::unique_ptr<CCollapsedProcessList> mCollapsedProcessList;
};
