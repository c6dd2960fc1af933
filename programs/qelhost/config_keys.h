// The keys each section of the policy file takes. The parser refuses any
// other key, and a test holds this list equal to the keys docs/qelhost.md
// documents.
#pragma once

#include <span>
#include <string_view>

namespace qelhost {

struct SectionKeys {
    std::string_view section; // "global" for the keys before the first section
    std::span<const std::string_view> keys;
};

// Every section: "global", "listener", "keys", "outgoing", "incoming", "im",
// "im-user", "im-icon" and "im-peer".
std::span<const SectionKeys> PolicyFileKeys();

// Whether `section` takes `key`.
bool SectionTakesKey(std::string_view section, std::string_view key);

} // namespace qelhost
