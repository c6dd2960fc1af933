// Writing the journal to the file the host named.
#pragma once

#include <string>
#include <string_view>

#include "QELtypes.h"

namespace journal {

// Replaces the file at the absolute `path` with `text`, readable by its owner
// only; a symbolic link at the path is refused. -11997 on any failure.
QELError WriteDumpFile(const std::string& path, std::string_view text);

} // namespace journal
