// The rows of ZKIProcessNameMap.
#include "programs/installcheck/process_name_map.h"

std::shared_ptr<ZKIProcessNameMap> ZKIProcessNameMap::nameMap()
{
    return std::make_shared<ZKIProcessNameMap>();
}

void ZKIProcessNameMap::addRootName(std::string rootName, std::vector<std::string> forProcessNames)
{
    mNameMapList.push_back({std::move(rootName), std::move(forProcessNames)});
}

std::optional<std::string> ZKIProcessNameMap::rootNameAtIndex(size_t index) const
{
    if (index >= mNameMapList.size())
        return std::nullopt;
    return mNameMapList[index].displayName;
}

const std::vector<std::string>* ZKIProcessNameMap::mappedNamesAtIndex(size_t index) const
{
    if (index >= mNameMapList.size())
        return nullptr;
    return &mNameMapList[index].processNames;
}
