// CCollapsedProcessList: found processes grouped under root names (a row of
// the name map, or an unmapped name itself), with the other users who run
// them, and the roots sorted for display.
#pragma once

#include "programs/installcheck/process_name_map.h"
#include "programs/installcheck/process_record.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view keyQELProcessList = "keyQELProcessList";
inline constexpr std::string_view keyQELProcessUserNames = "keyQELProcessUserNames";

// What one root holds.
struct ProcessMapInfo {
    std::vector<ProcessRecord> processList; // keyQELProcessList
    std::vector<std::string> userNameList;  // each other user once, in the order met
    // keyQELProcessUserNames: "a, b", none when no process is another user's.
    std::optional<std::string> userNames() const;
};

using ProcessMap = std::map<std::string, ProcessMapInfo>;

class CCollapsedProcessList {
public:
    // Groups the records (nothing without records or without a map).
    CCollapsedProcessList(std::vector<ProcessRecord> processList,
                          std::shared_ptr<const ZKIProcessNameMap> withNameMap,
                          const std::vector<std::string>& unmappedNames);

    size_t count() const { return mSortedDisplayNames.size(); }
    // By sorted index; none (null) beyond count().
    std::optional<std::string> rootNameAtIndex(size_t index) const;
    const std::vector<ProcessRecord>* processListAtIndex(size_t index) const;
    std::optional<std::string> userNamesAtIndex(size_t index) const;
    // By root name; none (null) when the root is absent.
    const std::vector<ProcessRecord>* processesForRootName(const std::string& rootName) const;
    std::optional<std::string> userNamesForRootName(const std::string& rootName) const;
    // Drops the root and sorts again.
    void removeProcessesForRootName(const std::string& rootName);

private:
    void mapRunningProcesses(const std::vector<ProcessRecord>& processList, const ZKIProcessNameMap* withNameMap,
                             const std::vector<std::string>& unmappedNames);
    static ProcessMapInfo& procMapInfoFromProcessMap(ProcessMap& processMap, const std::string& forKey);
    static void addUserNameForProcess(const ProcessRecord& process, ProcessMapInfo& toMapInfo);
    static void addUnmappedProcess(const ProcessRecord& process, ProcessMap& toProcessMap);
    static void addMappedProcess(const ProcessRecord& process, const std::string& withRootName,
                                 ProcessMap& toProcessMap);
    void updateSortedDisplayNames();
    const ProcessMapInfo* infoAtIndex(size_t index) const;

    std::vector<ProcessRecord> mProcessList;
    std::shared_ptr<const ZKIProcessNameMap> mDisplayNameMap;
    ProcessMap mCollapsedProcessMap;
    std::vector<std::string> mSortedDisplayNames;
};

// Orders texts by their ASCII letters without case, the same under every
// locale; texts equal but for case keep their order.
bool asciiCaseInsensitiveLess(std::string_view a, std::string_view b);
