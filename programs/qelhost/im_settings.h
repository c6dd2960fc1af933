// The [im] section (the option flags every poll answers, the pin file and
// the peers whose key may change), the [im-user NAME] sections (the key
// each screen name signs on with), the [im-peer NAME] sections (a peer's
// preset key) and the [im-icon NAME] sections (the icon shown for a peer).
#pragma once

#include "qelhost/config_values.h"

namespace qelhost {

// A screen name as the library compares it: ASCII lower case, blanks
// removed.
std::string NormalizeScreenName(std::string_view name);

// False when the key is not an [im] key; `folder` resolves a relative
// pin-file.
bool ApplyImSetting(const Setting& setting, const std::string& folder, ImConfig& im,
                    ConfigDiagnostics& diag);

// Opens an [im-user NAME] section (false with an error for a bad or
// duplicate name); its keys then go to ApplyImUserSetting.
bool OpenImUser(int line, std::string_view name, ImConfig& im, ConfigDiagnostics& diag);
bool ApplyImUserSetting(const Setting& setting, ImConfig& im, ConfigDiagnostics& diag);
// The section's checks when it ends (its key is required).
void FinishImUser(ImConfig& im, ConfigDiagnostics& diag);

// [im-peer NAME] sections, alike: a peer's name once, its `key` required.
bool OpenImPeer(int line, std::string_view name, ImConfig& im, ConfigDiagnostics& diag);
bool ApplyImPeerSetting(const Setting& setting, ImConfig& im, ConfigDiagnostics& diag);
void FinishImPeer(ImConfig& im, ConfigDiagnostics& diag);

// [im-icon NAME] sections, alike: a peer's name once, its `file` required.
bool OpenImIcon(int line, std::string_view name, ImConfig& im, ConfigDiagnostics& diag);
bool ApplyImIconSetting(const Setting& setting, const std::string& folder, ImConfig& im);
void FinishImIcon(ImConfig& im, ConfigDiagnostics& diag);

} // namespace qelhost
