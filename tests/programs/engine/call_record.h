// The fake engine's record of calls: one line a call, byte-exact,
//   SERVICE SELECTOR ARGUMENT...
// where SERVICE is "control" or "disk", a byte string is written in double
// quotes, an array as "[" its strings "]", an integer in decimal and a bool
// as YES or NO. Bytes outside '!'..'~', and '%' and '"', are written %XX.
#pragma once

#include "platform/engine/engine_protocol.h"
#include "platform/engine/wire_format.h"

#include <optional>
#include <string>
#include <vector>

namespace qeltest {

struct RecordedCall {
    platform::EngineService service;
    std::string selector;
    std::vector<platform::EngineValue> arguments;

    bool operator==(const RecordedCall&) const = default;
};

// The line for one call, with its line end.
std::string formatRecordedCall(platform::EngineService service, const platform::EngineRequest& request);
std::optional<RecordedCall> parseRecordedCall(std::string_view line);
// Every call in a record file; an empty list when there is no file, none
// when a line cannot be read.
std::optional<std::vector<RecordedCall>> readCallRecord(const std::string& path);

} // namespace qeltest
