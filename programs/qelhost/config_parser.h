// The policy file: reading it (under the permission rules) and parsing it
// strictly. Every error names the file and line; a file with errors gives
// no configuration.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qelhost/host_config.h"

namespace qelhost {

// Parses `text`; relative paths are taken from `folder`. Errors are
// appended to `errors`; the configuration is whole only when none were.
HostConfig ParseConfig(const std::string& file, const std::string& folder, std::string_view text,
                       std::vector<std::string>& errors);

// Reads and parses the file at `file`: none when it cannot be read; else
// what was understood, whole only when no error was added.
std::optional<HostConfig> LoadConfig(const std::string& file, std::vector<std::string>& errors);

} // namespace qelhost
