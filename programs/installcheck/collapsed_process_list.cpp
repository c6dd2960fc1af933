// Grouping found processes under root names, other users' names, and the
// sorted roots.
#include "programs/installcheck/collapsed_process_list.h"

#include <algorithm>

namespace {

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

bool asciiCaseInsensitiveLess(std::string_view a, std::string_view b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(asciiLower(x)) < static_cast<unsigned char>(asciiLower(y));
    });
}

std::optional<std::string> ProcessMapInfo::userNames() const
{
    if (userNameList.empty())
        return std::nullopt;
    std::string text = userNameList.front();
    for (size_t i = 1; i < userNameList.size(); ++i)
        text += ", " + userNameList[i];
    return text;
}

CCollapsedProcessList::CCollapsedProcessList(std::vector<ProcessRecord> processList,
                                             std::shared_ptr<const ZKIProcessNameMap> withNameMap,
                                             const std::vector<std::string>& unmappedNames)
    : mProcessList(std::move(processList)), mDisplayNameMap(std::move(withNameMap))
{
    mapRunningProcesses(mProcessList, mDisplayNameMap.get(), unmappedNames);
}

void CCollapsedProcessList::mapRunningProcesses(const std::vector<ProcessRecord>& processList,
                                                const ZKIProcessNameMap* withNameMap,
                                                const std::vector<std::string>& unmappedNames)
{
    if (processList.empty() || !withNameMap)
        return;
    for (const ProcessRecord& process : processList) {
        if (contains(unmappedNames, process.name)) {
            addUnmappedProcess(process, mCollapsedProcessMap);
            continue;
        }
        // A name in several rows goes under each of their roots.
        for (size_t row = 0; row < withNameMap->count(); ++row)
            if (contains(*withNameMap->mappedNamesAtIndex(row), process.name))
                addMappedProcess(process, *withNameMap->rootNameAtIndex(row), mCollapsedProcessMap);
    }
    updateSortedDisplayNames();
}

ProcessMapInfo& CCollapsedProcessList::procMapInfoFromProcessMap(ProcessMap& processMap, const std::string& forKey)
{
    return processMap[forKey];
}

void CCollapsedProcessList::addUserNameForProcess(const ProcessRecord& process, ProcessMapInfo& toMapInfo)
{
    if (!process.user)
        return;
    // Whole names: "bob" is not already named by "bobby".
    if (!contains(toMapInfo.userNameList, *process.user))
        toMapInfo.userNameList.push_back(*process.user);
}

void CCollapsedProcessList::addUnmappedProcess(const ProcessRecord& process, ProcessMap& toProcessMap)
{
    ProcessMapInfo& info = procMapInfoFromProcessMap(toProcessMap, process.name);
    info.processList = {process};
    addUserNameForProcess(process, info);
}

void CCollapsedProcessList::addMappedProcess(const ProcessRecord& process, const std::string& withRootName,
                                             ProcessMap& toProcessMap)
{
    ProcessMapInfo& info = procMapInfoFromProcessMap(toProcessMap, withRootName);
    info.processList.push_back(process);
    addUserNameForProcess(process, info);
}

void CCollapsedProcessList::updateSortedDisplayNames()
{
    mSortedDisplayNames.clear();
    for (const auto& [root, info] : mCollapsedProcessMap)
        mSortedDisplayNames.push_back(root);
    std::stable_sort(mSortedDisplayNames.begin(), mSortedDisplayNames.end(),
                     [](const std::string& a, const std::string& b) { return asciiCaseInsensitiveLess(a, b); });
}

std::optional<std::string> CCollapsedProcessList::rootNameAtIndex(size_t index) const
{
    if (index >= mSortedDisplayNames.size())
        return std::nullopt;
    return mSortedDisplayNames[index];
}

const ProcessMapInfo* CCollapsedProcessList::infoAtIndex(size_t index) const
{
    if (index >= mSortedDisplayNames.size())
        return nullptr;
    return &mCollapsedProcessMap.at(mSortedDisplayNames[index]);
}

const std::vector<ProcessRecord>* CCollapsedProcessList::processListAtIndex(size_t index) const
{
    const ProcessMapInfo* info = infoAtIndex(index);
    return info ? &info->processList : nullptr;
}

std::optional<std::string> CCollapsedProcessList::userNamesAtIndex(size_t index) const
{
    const ProcessMapInfo* info = infoAtIndex(index);
    return info ? info->userNames() : std::nullopt;
}

const std::vector<ProcessRecord>* CCollapsedProcessList::processesForRootName(const std::string& rootName) const
{
    const auto found = mCollapsedProcessMap.find(rootName);
    return found == mCollapsedProcessMap.end() ? nullptr : &found->second.processList;
}

std::optional<std::string> CCollapsedProcessList::userNamesForRootName(const std::string& rootName) const
{
    const auto found = mCollapsedProcessMap.find(rootName);
    return found == mCollapsedProcessMap.end() ? std::nullopt : found->second.userNames();
}

void CCollapsedProcessList::removeProcessesForRootName(const std::string& rootName)
{
    mCollapsedProcessMap.erase(rootName);
    updateSortedDisplayNames();
}
