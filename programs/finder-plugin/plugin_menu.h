// Building the plug-in's menu records, with titles from its own bundle.
#pragma once

#include "platform/localizer/localizer.h"
#include "platform/pluginhost/plugin_host.h"

#include <cstdint>
#include <string>

namespace finderplugin {

// The texts of the plug-in's bundle: "Localizable.strings" in the folder
// of the loaded module (found with dladdr); none without such a file.
platform::Localizer bundleLocalizer();
// Appends the record {'pnam': title, 'cmcd': ID, 'cmat': attributes} to the
// list; throws std::bad_alloc when the descriptor calls fail.
void addCommandToAEDescList(const std::string& title, std::int32_t commandID, std::int32_t attributes,
                            QELAEDescList& list);
// Appends {'pnam': "QEL", 'cmsb': commands} to the host's list; the same
// failure.
void addSubmenu(const QELAEDescList& commands, QELAEDescList& hostList);
// Items in a list (0 for no list).
long itemCount(const QELAEDescList& list);

} // namespace finderplugin
