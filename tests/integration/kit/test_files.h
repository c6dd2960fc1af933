// Small files a test writes and reads in its folder.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace qelkit {

// Writes `text` to `path` with `mode` (replacing what was there).
void WriteFile(const std::string& path, std::string_view text, mode_t mode);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

} // namespace qelkit
