// Reading and writing whole small files of the fake engine and its tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qeltest {

std::optional<std::string> readTextFile(const std::string& path);
// Writes beside the target and renames, so a reader never sees half a file.
bool writeFileAtomically(const std::string& path, std::string_view content);

} // namespace qeltest
