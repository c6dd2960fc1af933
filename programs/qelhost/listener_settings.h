// The keys of a [listener NAME] section and the checks made when the
// section ends (required keys, keys that do not apply to its service).
#pragma once

#include <map>

#include "qelhost/config_values.h"

namespace qelhost {

struct ListenerDraft {
    ListenerConfig config;
    std::map<std::string, int> keyLines; // every key given, with its line
    bool valid = true;                   // false once a value was refused
    bool serviceKnown = false;           // the service key was read
};

// False when the key is not a listener key.
bool ApplyListenerSetting(const Setting& setting, const std::string& folder, ListenerDraft& draft,
                          ConfigDiagnostics& diag);
// True when the listener is complete and consistent.
bool FinishListener(ListenerDraft& draft, ConfigDiagnostics& diag);

} // namespace qelhost
