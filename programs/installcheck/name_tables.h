// The checker's name tables: the watched programs, their groups under
// display names, the groups shown only when their main program runs, the
// order of termination, and the names the search looks for.
#pragma once

#include "programs/installcheck/process_name_map.h"

#include <memory>
#include <string>
#include <vector>

struct InstallerNameTables {
    std::vector<std::string> sUnmappedNames;                // listed under their own names
    std::shared_ptr<const ZKIProcessNameMap> sDisplayNameMap; // product, chat, Entourage, Mozilla, Thunderbird
    std::vector<std::string> sAppNamesToPrune;
    std::vector<std::string> sTermOrderList;  // the chat group, then the product group
    std::vector<std::string> sAppNameHitList; // unmapped names, then every group
};

// Built once, on first use, and kept for the life of the process.
const InstallerNameTables& installerNameTables();
