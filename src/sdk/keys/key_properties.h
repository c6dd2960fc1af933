// Property values of key objects, read from the mirror.
#pragma once

#include <optional>
#include <string>

#include "sdk/keys/key_db.h"

namespace qel::sdk {

// The validity the layer reports: the host's value, else 3 (complete) for a
// valid, unrevoked, unexpired key, else 1. The host's choice of database is
// its statement of trust.
u32 EffectiveValidity(const QELKeyDBObj* key) noexcept;

// Parts of a user ID text: the address and the name without comment.
std::optional<std::string> EmailOfUserID(std::string_view text);
std::optional<std::string> CommonNameOfUserID(std::string_view text);

}  // namespace qel::sdk
